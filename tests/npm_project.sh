# Helpers for the tests that use the npm package as its users get it: packed
# by npm pack, installed into a project of their own outside the
# repository; sourced after checks.sh.

# npm_project PACKAGE FOLDER: FOLDER made an npm project (of its own
# package.json, else npm init's: CommonJS by default) with PACKAGE (a built
# package folder) packed and installed into its node_modules, as from the
# registry.
npm_project() {
  local package=$1 folder=$2 tarball
  mkdir -p "$folder/packed" || return 1
  tarball=$(cd "$package" && npm pack --ignore-scripts --loglevel=warn --pack-destination "$folder/packed") || return 1
  (cd "$folder" && { [ -f package.json ] || npm init -y >/dev/null; } &&
    npm install --no-audit --no-fund --loglevel=warn "./packed/$tarball") >"$folder/npm.log" 2>&1 ||
    { cat "$folder/npm.log"; return 1; }
}
