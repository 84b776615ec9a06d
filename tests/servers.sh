# Helpers for the tests that run the serving example's servers on loopback;
# sourced after checks.sh.

# Ends the test as skipped when LIBRARY is a sanitizer's build: it loads only
# into programs built with its runtime, and Python is not.
skip_sanitized_library() {
  if nm -D --undefined-only "$1" | grep -q __asan_init; then
    echo "SKIP: the library is built with AddressSanitizer, Python is not"
    exit 77
  fi
}

# The servers started, each the leader of its own process group (setsid):
# stop_servers ends each group, TERM first, KILL after 5 s.
servers=()
stop_servers() {
  local pid
  for pid in "${servers[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
  for pid in "${servers[@]}"; do
    for _ in $(seq 50); do kill -0 -- "-$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null
  done
  servers=()
}

# eventually SECONDS COMMAND...: whether COMMAND succeeds within SECONDS,
# tried every 0.1 s: servers start and let go of what they held in their
# own time, longer on a busy machine.
eventually() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Ends the test as skipped without what making and installing the Python
# package needs: Debian's Python with build, setuptools, wheel and pip.
need_package_tools() {
  if ! "$python" -c 'import build, setuptools, wheel, pip' 2>/dev/null; then
    echo "SKIP: no Python build tools (python3-build python3-setuptools python3-wheel python3-pip)"
    exit 77
  fi
}

# install_package LIBRARY FOLDER: the Python package's wheel, made from the
# build of LIBRARY (scripts/make-wheel), installed into FOLDER, which
# PYTHONPATH then names: the package as a deployment installs it, for
# Debian's gunicorn.
install_package() {
  local build
  build=$(dirname "$(realpath "$1")")
  "$tests/../scripts/make-wheel" "$build" "$2/wheel" &&
    "$python" -m pip install -q --no-index --no-deps --root-user-action=ignore --disable-pip-version-check --target "$2/site" "$2"/wheel/*.whl || return 1
  export PYTHONPATH=$2/site
}
