#!/usr/bin/env bash
# prodtag-stamp replacing a file on Linux, beside other programs and users:
# another program that moves, replaces or writes FILE, or a second stamper,
# while the stamper is held just before its replacement commits, always wins
# (the stamp is refused, FILE is as the other left it); the new file is
# flushed before it takes FILE's place; owner, mode, ACL, extended
# attributes, inode flags and capability kept exactly or the stamp refused;
# the same while another program changes them; long names, holes, files whose size lies, FIFOs and
# devices as OUTPUT, leftovers of killed runs.
#   stamp_replace_posix.sh STAMPER PRODTAG
set -u
stamper=$(realpath "$1") prodtag=$(realpath "$2")
. "$(dirname "$0")/held_calls.sh"
. "$(dirname "$0")/checks.sh"
export LC_ALL=C.UTF-8
# No dot anywhere in the folder's path: names are taken apart at dots and slashes.
root=$(mktemp -d /tmp/stampreplaceXXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; cd /; fusermount -u "$root/fat" 2>/dev/null; umount "$root" 2>/dev/null
  rm -rf "$root"' EXIT
# Inode flags need a file system that has them (ext4, XFS, btrfs): where the
# folder's has none, root mounts an ext4 image over it.
flags_here() { : >"$root/probe" && chattr +d "$root/probe" 2>/dev/null && rm -f "$root/probe"; }
if ! flags_here && [ "$(id -u)" = 0 ] && command -v mkfs.ext4 >/dev/null; then
  truncate -s 300M "$root.img" && mkfs.ext4 -q "$root.img" && mount -o loop "$root.img" "$root" 2>/dev/null
  rm -f "$root.img"
fi
flags_here && has_flags=1 || has_flags=
rm -f "$root/probe"
cd "$root" || exit 2
mkdir dir
chmod 755 "$root"

body() { head -c "$2" /dev/urandom | tr P p >"$1"; }
tag="PROD build 7"
body old.bin 300
body other.bin 400
"$stamper" -o new.bin old.bin "$tag" || { echo "FAIL: the stamper does not run"; exit 1; }
others() { ls -A dir | grep -vxF -e in.bin -e "${1:-in.bin}"; }  # anything beside FILE in the folder
stamp() {  # stamp ARGS...: in dir; out, err and status
  (cd dir && "$stamper" "$@") >out 2>err
  status=$?
}
ok() { eval "$1"; }  # ok CONDITION: a check of several commands
failed_with() {  # failed_with NAME MESSAGE: status 1 and that one error line
  check "$1: status 1" [ "$status" = 1 ]
  check "$1: message [$(cat err)]" holds err "Error: $2"$'\n'
}

# --- another program at work while the stamper is held before its commit ---
# held CALL WHEN ACTION...: stamps dir/in.bin (a copy of old.bin, then
# given what the command in $given gives it) with the stamper held for 3 s at
# the WHEN-th CALL and runs ACTION meanwhile, which must be done while it is
# still held.
given=
held() {
  local call=$1 when=$2
  shift 2
  rm -f dir/in.bin && cp old.bin dir/in.bin
  eval "$given"
  (cd dir && traced -o /dev/null -e trace="$call" -e inject="$call:delay_enter=3000000:when=$when" \
    "$stamper" in.bin "$tag"; echo $? >../status) >/dev/null 2>err &
  local tracer=$! pid number
  number=$(syscall_number "$call")
  pid=$(held_program "$tracer" "$stamper" "$call") ||
    { echo "FAIL: the stamper was not held at $call"; wait; return 1; }
  "$@"
  held_at "$pid" "$number" || echo "FAIL: $* took longer than the stamper was held"
  wait "$tracer"
  status=$(cat status)
}
need_injection
if ! held renameat2 1 true || [ "$status" != 0 ] || ! cmp -s new.bin dir/in.bin; then
  echo "FAIL: a held stamp does not go on to stamp (status ${status:-none})"
  exit 1
fi

replace_file() { cp other.bin dir/x && mv dir/x dir/in.bin; }
move_file() { mv dir/in.bin dir/moved.bin; }
append() { printf 'appended meanwhile' >>dir/in.bin; }
relink() { ln -s ../other.bin dir/x && mv -T dir/x dir/in.bin; }
second_stamp() { (cd dir && "$stamper" in.bin "PROD second"); }
shrink() { truncate -s 100 dir/in.bin; }
change_mode() { chmod 600 dir/in.bin; }
"$stamper" -o second.bin old.bin "PROD second"
# The open of the new file, before any byte is copied.
cp old.bin dir/in.bin
create=$(cd dir && call_number openat O_TMPFILE "$stamper" in.bin "$tag")
# point | what the other program does | the message | FILE as the other left it
while IFS='|' read -r point action message expect; do
  read -r call when <<<"$point"
  name="$action while held at $call #$when"
  held "$call" "$when" "$action"
  failed_with "$name" "$message"
  case $expect in
    other) check "$name: FILE is the other file" cmp -s other.bin dir/in.bin ;;
    moved) check "$name: the moved file unchanged, no FILE" ok '[ ! -e dir/in.bin ] && cmp -s old.bin dir/moved.bin' ;;
    appended) check "$name: what was written kept" cmp -s <(cat old.bin; printf 'appended meanwhile') dir/in.bin ;;
    link) check "$name: FILE is the link" ok '[ "$(readlink dir/in.bin)" = ../other.bin ] && cmp -s old.bin dir/../old.bin' ;;
    second) check "$name: the second stamp kept" cmp -s second.bin dir/in.bin ;;
    mode) check "$name: FILE as it was, with its new mode" ok 'cmp -s old.bin dir/in.bin && [ "$(stat -c %a dir/in.bin)" = 600 ]' ;;
    shrunk) check "$name: FILE as cut" cmp -s <(head -c 100 old.bin) dir/in.bin ;;
  esac
  check "$name: nothing else left [$(others moved.bin | tr '\n' ' ')]" [ -z "$(others moved.bin)" ]
  rm -f dir/moved.bin
done <<EOF
renameat2 1|replace_file|Cannot replace file 'in.bin'|other
renameat2 1|move_file|Cannot replace file 'in.bin'|moved
renameat2 1|append|'in.bin' was written while it was being stamped|appended
renameat2 1|change_mode|'in.bin' was written while it was being stamped|mode
renameat2 1|relink|Cannot replace file 'in.bin'|link
renameat2 1|second_stamp|Cannot replace file 'in.bin'|second
openat $create|replace_file|Cannot replace file 'in.bin'|other
openat $create|shrink|Cannot read file 'in.bin'|shrunk
EOF

# --- FILE's ACL, attributes or flags changed by another program while the
# stamper is held: at its flush (before its check of FILE ahead of the
# exchange), or at the exchange (after it). What the other did is kept, the
# stamp refused: never undone. FILE starts with a grant to user 3000
# (its group may write too, so the mode does not show the grant), the
# attribute user.note=old and the flag d (no dump). ---
rewrite_same_size() {  # FILE's bytes replaced in place, its time set back: only the change time tells
  local time
  time=$(stat -c %y dir/in.bin)
  dd if=other.bin of=dir/in.bin bs=300 count=1 conv=notrunc status=none
  touch -d "$time" dir/in.bin
}
acl_of() { getfacl -pc dir/in.bin 2>/dev/null | grep '^user:[0-9]' | paste -sd' '; }
note_of() { getfattr --only-values -n user.note dir/in.bin 2>/dev/null; }
flags_of() { lsattr dir/in.bin | cut -c1-22 | tr -d -; }
if [ -n "$has_flags" ] && command -v setfacl >/dev/null && command -v setfattr >/dev/null &&
  given='chmod 664 dir/in.bin && setfacl -m u:3000:rw dir/in.bin && setfattr -n user.note -v old dir/in.bin && chattr +d dir/in.bin' &&
  cp old.bin dir/in.bin && eval "$given" 2>/dev/null; then
  # point | what the other program does | what FILE must then be
  while IFS='|' read -r point action expect; do
    read -r call when <<<"$point"
    name="$action while held at $call #$when"
    held "$call" "$when" eval "$action"
    failed_with "$name" "'in.bin' was written while it was being stamped"
    check "$name: kept [$(acl_of); $(note_of); $(flags_of)]" eval "$expect"
    check "$name: nothing else left [$(others | tr '\n' ' ')]" [ -z "$(others)" ]
  done <<EOF
fsync 1|setfacl -x u:3000 dir/in.bin|[ -z "\$(acl_of)" ] && cmp -s old.bin dir/in.bin
fsync 1|setfacl -m u:3001:r dir/in.bin|[ "\$(acl_of)" = "user:3000:rw- user:3001:r--" ]
fsync 1|setfattr -n user.note -v new dir/in.bin|[ "\$(note_of)" = new ]
fsync 1|setfattr -x user.note dir/in.bin|! getfattr -n user.note dir/in.bin 2>/dev/null
fsync 1|chattr -d +A dir/in.bin|[ "\$(flags_of)" = Ae ]
fsync 1|rewrite_same_size|cmp -s <(head -c 300 other.bin) dir/in.bin
renameat2 1|setfacl -x u:3000 dir/in.bin|[ -z "\$(acl_of)" ] && cmp -s old.bin dir/in.bin
renameat2 1|setfattr -n user.note -v new dir/in.bin|[ "\$(note_of)" = new ]
renameat2 1|chattr -d dir/in.bin|[ "\$(flags_of)" = e ]
EOF
else
  skip "attributes changed meanwhile: no setfacl, setfattr (packages acl, attr), or no ACLs, attributes or flags here"
fi
given=

# --- the new file reaches the disk before it takes FILE's place, and the
# folder after ---
cp old.bin dir/in.bin
(cd dir && traced -y -o ../calls -e trace=fsync,fdatasync,renameat2,rename,linkat,unlink "$stamper" in.bin "$tag")
order=$(sed -E 's/^([a-z0-9]+)\(([0-9]+<[^>]*>)?.*/\1 \2/' calls | grep -v '^+++' | sed -E 's/[0-9]+<//; s/>$//')
check "flushed, named, exchanged, folder flushed, old removed [$(echo $order)]" \
  [ "$(echo "$order" | cut -d' ' -f1 | paste -sd' ')" = "fsync linkat renameat2 fsync unlink" ]
check "the folder is what is flushed second" grep -q "^fsync([0-9]*<$root/dir>" calls
check "the exchange is an exchange" grep -q 'renameat2(.*RENAME_EXCHANGE' calls

# Where the file system cannot exchange names: a plain rename after a check.
cp old.bin dir/in.bin
(cd dir && traced -o /dev/null -e trace=renameat2 -e inject=renameat2:error=EINVAL "$stamper" in.bin "$tag") \
  >out 2>err
status=$?
check "no exchange: stamped, quietly" ok '[ $status = 0 -a ! -s err ] && cmp -s new.bin dir/in.bin'
check "no exchange: nothing left" [ -z "$(others)" ]

# --- owner, group, mode, ACL, capability ---
cp old.bin dir/in.bin
chmod 640 dir/in.bin
if setfacl -m u:3000:rw dir/in.bin 2>/dev/null; then
  before=$(getfacl -p dir/in.bin; stat -c '%a %u %g' dir/in.bin)
  stamp in.bin "$tag"
  after=$(getfacl -p dir/in.bin; stat -c '%a %u %g' dir/in.bin)
  check "ACL kept [$(getfacl -pc dir/in.bin | paste -sd' ')]" ok '[ "$status" = 0 ] && [ "$before" = "$after" ]'
  check "ACL: stamped" cmp -s new.bin dir/in.bin
  # An ACL that cannot be set on the new file: refused, not dropped.
  cp old.bin dir/in.bin && chmod 640 dir/in.bin && setfacl -m u:3000:rw dir/in.bin
  (cd dir && traced -o /dev/null -e trace=fsetxattr -e inject=fsetxattr:error=EPERM "$stamper" in.bin "$tag") \
    >out 2>err
  status=$?
  failed_with "an ACL that cannot be kept" "Cannot keep the ACL of 'in.bin'"
  check "an ACL that cannot be kept: FILE unchanged" cmp -s old.bin dir/in.bin
  check "an ACL that cannot be kept: nothing left" [ -z "$(others)" ]
else
  skip "ACLs: the file system here takes none"
fi
if command -v setcap >/dev/null && cp old.bin dir/in.bin && setcap cap_net_raw+ep dir/in.bin 2>/dev/null; then
  stamp in.bin "$tag"
  check "capability kept [$(getcap dir/in.bin)]" ok '[ "$status" = 0 ] && getcap dir/in.bin | grep -q cap_net_raw'
  check "capability: stamped" cmp -s new.bin dir/in.bin
else
  skip "file capabilities: no setcap (package libcap2-bin) or none taken here"
fi

# Exactly what FILE has, nothing that the folder gives a new file: its
# default ACL, its inode flags.
rm -f dir/in.bin && cp old.bin dir/in.bin && chmod 640 dir/in.bin
if command -v setfacl >/dev/null && command -v setfattr >/dev/null && setfacl -d -m u:65534:rw dir 2>/dev/null; then
  [ -n "$has_flags" ] && chattr +d dir
  stamp in.bin "$tag"
  check "a folder's default ACL: not given [$(getfacl -pc dir/in.bin | paste -sd' ')]" \
    ok '[ "$status" = 0 ] && [ -z "$(getfacl -pcs dir/in.bin)" ] && [ "$(stat -c %a dir/in.bin)" = 640 ]'
  [ -n "$has_flags" ] && check "a folder's flags: not given [$(flags_of)]" [ "$(flags_of)" = e ]
  check "a folder's default ACL: stamped" cmp -s new.bin dir/in.bin
  setfacl -k dir
  [ -n "$has_flags" ] && chattr -d dir
  rm -f dir/in.bin && cp old.bin dir/in.bin && setfattr -n user.note -v kept dir/in.bin
  [ -n "$has_flags" ] && chattr +dA dir/in.bin
  stamp in.bin "$tag"
  check "attributes and flags kept [$(note_of); $(flags_of)]" \
    ok '[ "$status" = 0 ] && [ "$(note_of)" = kept ] && { [ -z "$has_flags" ] || [ "$(flags_of)" = dAe ]; }'
  check "attributes and flags: stamped" cmp -s new.bin dir/in.bin
else
  skip "a folder's default ACL, attributes: no setfacl, setfattr (packages acl, attr), or none taken here"
fi
if [ -n "$has_flags" ]; then
  # A flag that cannot be set on the new file: refused, not dropped.
  rm -f dir/in.bin && cp old.bin dir/in.bin && chattr +d dir/in.bin
  set_flags=$(cd dir && call_number ioctl FS_IOC_SETFLAGS "$stamper" in.bin "$tag")
  rm -f dir/in.bin && cp old.bin dir/in.bin && chattr +d dir/in.bin
  (cd dir && traced -o /dev/null -e trace=ioctl -e inject="ioctl:error=EPERM:when=$set_flags" \
    "$stamper" in.bin "$tag") >out 2>err
  status=$?
  failed_with "a flag that cannot be kept" "Cannot keep the inode flags of 'in.bin'"
  check "a flag that cannot be kept: FILE unchanged [$(flags_of)]" ok 'cmp -s old.bin dir/in.bin && [ "$(flags_of)" = de ]'
  check "a flag that cannot be kept: nothing left" [ -z "$(others)" ]
  chattr -d dir/in.bin
else
  skip "inode flags: the file system here has none (and no ext4 image could be mounted: not root, or no mkfs.ext4)"
fi

# A file system without modes, owners or attributes (FAT through FUSE): the
# calls fail as there, and FILE has only what every file there has.
no_modes="fchmod:error=ENOSYS -e inject=fchown:error=ENOSYS -e inject=flistxattr:error=EOPNOTSUPP"
no_modes="$no_modes -e inject=fsetxattr:error=EOPNOTSUPP -e inject=ioctl:error=ENOTTY"
without_modes() { (cd dir && traced -o /dev/null -e inject=$no_modes "$stamper" "$@") >out 2>err; status=$?; }
cp old.bin dir/in.bin && chmod 600 dir/in.bin
without_modes in.bin "$tag"
check "no modes, nothing to keep: stamped [$(cat err)]" ok '[ "$status" = 0 ] && cmp -s new.bin dir/in.bin'
without_modes -o made.bin in.bin "$tag"
check "no modes, -o a new file: stamped [$(cat err)]" ok '[ "$status" = 0 ] && cmp -s new.bin dir/made.bin'
rm -f dir/made.bin
cp old.bin dir/in.bin && chmod 644 dir/in.bin
without_modes in.bin "$tag"
failed_with "no modes, a mode to keep" "Cannot keep the mode of 'in.bin'"
check "no modes, a mode to keep: FILE unchanged" cmp -s old.bin dir/in.bin
check "no modes, a mode to keep: nothing left" [ -z "$(others)" ]

# A caller who is not root: its own file is stamped and keeps its mode; a
# file of another owner in a folder it may write is refused, as is a file
# capability it may not set.
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chown 65534:65534 dir && chmod 755 dir
  cp old.bin dir/in.bin && chown 65534:65534 dir/in.bin && chmod 604 dir/in.bin
  (cd dir && as_nobody "$stamper" in.bin "$tag") >out 2>err
  status=$?
  check "not root, its own file: stamped" ok '[ $status = 0 ] && cmp -s new.bin dir/in.bin'
  check "not root, its own file: owner and mode [$(stat -c '%u:%g %a' dir/in.bin)]" \
    [ "$(stat -c '%u:%g %a' dir/in.bin)" = "65534:65534 604" ]
  cp old.bin dir/in.bin && chown 0:0 dir/in.bin && chmod 644 dir/in.bin
  (cd dir && as_nobody "$stamper" in.bin "$tag") >out 2>err
  status=$?
  failed_with "not root, another's file" "Cannot keep the owner of 'in.bin'"
  check "not root, another's file: unchanged" cmp -s old.bin dir/in.bin
  check "not root, another's file: still root's" [ "$(stat -c '%u' dir/in.bin)" = 0 ]
  check "not root, another's file: nothing left" [ -z "$(others)" ]
  if command -v setcap >/dev/null && cp old.bin dir/in.bin && chown 65534:65534 dir/in.bin &&
    setcap cap_net_raw+ep dir/in.bin 2>/dev/null; then
    (cd dir && as_nobody "$stamper" in.bin "$tag") >out 2>err
    status=$?
    failed_with "not root, a capability" "Cannot keep the extended attributes of 'in.bin'"
    check "not root, a capability: kept" getcap dir/in.bin | grep -q cap_net_raw
  fi
  chown 0:0 dir
  rm -f dir/in.bin
else
  skip "callers who are not root: not root here, or no setpriv"
fi

# --- names ---
for base in "$(printf 'a%.0s' $(seq 255))" "$(printf '日%.0s' $(seq 85))"; do
  rm -rf dir/* && cp old.bin "dir/$base"
  stamp "$base" "$tag"
  check "a name of ${#base} characters: stamped in place" ok '[ "$status" = 0 ] && cmp -s new.bin "dir/$base"'
  check "a name of ${#base} characters: nothing left" [ -z "$(others "$base")" ]
done
rm -rf dir/* && cp old.bin dir/in.bin
: >dir/.prodtag-stamp-1-0
ln -s in.bin dir/.prodtag-stamp-$$-0
stamp in.bin "$tag"
check "leftovers of other runs: stamped" ok '[ "$status" = 0 ] && cmp -s new.bin dir/in.bin'
check "leftovers of other runs: left alone [$(others | paste -sd' ')]" [ "$(others | sort | paste -sd' ')" = "$(printf '%s\n' .prodtag-stamp-1-0 ".prodtag-stamp-$$-0" | sort | paste -sd' ')" ]
rm -f dir/.prodtag-stamp-*
cp old.bin dir/file
stamp file "$tag"
stamp -o copy file "PROD again"
check "names with no dot: in place and -o" ok '[ "$status" = 0 ] && cmp -s new.bin dir/file && reads dir/copy "PROD again"'
rm -f dir/file dir/copy

# --- files and outputs that are not plain ---
"$stamper" -o out.bin /proc/cpuinfo "PROD $(printf 'x%.0s' $(seq 90))" >out 2>err
status=$?
failed_with "a /proc file" "'/proc/cpuinfo' holds more than its size says"
check "a /proc file: no OUTPUT" [ ! -e out.bin ]

cp old.bin dir/in.bin
truncate -s 64M dir/sparse.bin && cat old.bin >>dir/sparse.bin
stamp sparse.bin "$tag"
check "a sparse file in place: holes kept [$(du -k dir/sparse.bin | cut -f1) KiB]" \
  ok '[ "$status" = 0 ] && [ "$(du -k dir/sparse.bin | cut -f1)" -lt 1024 ] && reads dir/sparse.bin "$tag"'
stamp -o sparse2.bin sparse.bin "$tag"
check "a sparse file to -o: holes kept" ok '[ "$(du -k dir/sparse2.bin | cut -f1)" -lt 1024 ] && cmp -s dir/sparse.bin dir/sparse2.bin'
stamp -o - sparse.bin "$tag"
check "a sparse file to -o -: every byte" ok '[ "$status" = 0 ] && cmp -s out dir/sparse.bin'
rm -f dir/sparse*.bin

mkfifo dir/fifo
cat dir/fifo >piped.bin &
stamp -o fifo in.bin "$tag"
wait $!
check "-o a FIFO: written through it" ok '[ "$status" = 0 ] && cmp -s new.bin piped.bin && [ -p dir/fifo ]'
# A non-blocking pipe as standard output, as a server hands over its client's
# socket, read slowly: a full pipe is waited for, not a failed write.
if command -v python3 >/dev/null; then
  body dir/big.bin 3000000
  python3 - "$stamper" dir/big.bin "$tag" >slow.bin 2>err <<'PY'
import fcntl, os, subprocess, sys, time
r, w = os.pipe()
fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_NONBLOCK)
stamper = subprocess.Popen([sys.argv[1], "-o", "-", sys.argv[2], sys.argv[3]], stdout=w)
os.close(w)
time.sleep(0.2)
while chunk := os.read(r, 4096):
    sys.stdout.buffer.write(chunk)
sys.exit(stamper.wait())
PY
  status=$?
  "$stamper" -o big-new.bin dir/big.bin "$tag"
  check "-o - a non-blocking pipe, read slowly: every byte" ok '[ "$status" = 0 ] && [ ! -s err ] && cmp -s slow.bin big-new.bin'
  # A socket with a send timeout whose client takes nothing, blocking or not:
  # the stamp fails once the timeout has passed, with its one error line.
  for blocking in True False; do
    python3 - "$stamper" dir/big.bin "$tag" "$blocking" 2>err <<'PY'
import socket, struct, subprocess, sys
with socket.create_server(("127.0.0.1", 0)) as listener:
    client = socket.create_connection(listener.getsockname())
    peer, _ = listener.accept()
# Small buffers, so that they are full long before the file's end.
client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", 1, 0))
client.setblocking(sys.argv[4] == "True")
sys.exit(subprocess.run([sys.argv[1], "-o", "-", sys.argv[2], sys.argv[3]], stdout=client, timeout=60).returncode)
PY
    status=$?
    failed_with "-o - a socket with a send timeout (blocking: $blocking), its client taking nothing" "Cannot write file '-'"
  done
  rm -f dir/big.bin
else
  skip "a non-blocking pipe as standard output: no python3 (package python3)"
fi
stamp -o /dev/null in.bin "$tag"
check "-o /dev/null" ok '[ "$status" = 0 ] && [ -c /dev/null ]'
stamp -o /dev/full in.bin "$tag"
failed_with "-o /dev/full" "Cannot write file '/dev/full'"
chmod 751 dir/in.bin
(umask 027 && cd dir && "$stamper" -o made.bin in.bin "$tag" <&-) >out 2>err
status=$?
check "a new OUTPUT: the mode less the umask, standard input closed [$(stat -c %a dir/made.bin)]" \
  ok '[ $status = 0 ] && [ "$(stat -c %a dir/made.bin)" = 750 ]'
check "FILE itself untouched by -o" cmp -s old.bin dir/in.bin

# --- a file system that cannot make a file without a name (FUSE, network
# file systems): the new file has its own name from the start ---
rm -f dir/fifo dir/made.bin && cp old.bin dir/in.bin && chmod 640 dir/in.bin
(cd dir && traced -o /dev/null -e trace=openat -e inject="openat:error=EOPNOTSUPP:when=$create" \
  "$stamper" in.bin "$tag") >out 2>err
status=$?
check "no unnamed files: stamped, its mode kept [$(cat err)]" \
  ok '[ "$status" = 0 ] && cmp -s new.bin dir/in.bin && [ "$(stat -c %a dir/in.bin)" = 640 ]'
check "no unnamed files: nothing left [$(others | paste -sd' ')]" [ -z "$(others)" ]

# --- FAT through FUSE, which has no modes, owners or attributes, and ends
# an open file after the call that closed it ---
if command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null && mkdir fat && truncate -s 8M fat.img &&
  mkfs.vfat fat.img >/dev/null && fusefat -o rw+ fat.img fat >/dev/null 2>&1; then
  cp old.bin fat/in.bin
  (cd fat && timeout 60 "$stamper" in.bin "$tag") >out 2>err
  status=$?
  check "FAT: stamped in place [$(cat err)]" ok '[ "$status" = 0 ] && cmp -s new.bin fat/in.bin'
  check "FAT: nothing left [$(ls -A fat | paste -sd' ')]" [ "$(ls -A fat)" = in.bin ]
  fusermount -u fat
else
  skip "FAT through FUSE: no fusefat or mkfs.vfat (packages fusefat, dosfstools), or no FUSE here"
fi

summary
