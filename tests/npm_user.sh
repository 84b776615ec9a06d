#!/usr/bin/env bash
# The npm package as its users take it, from a fresh npm project (CommonJS,
# as npm init makes it) outside the repository with the packed package
# installed: the npm README's server example run as it is; require() from
# CommonJS refused with what to do, and import() from there working; and
# TypeScript (tsc, with the versions tests/npm_user pins, installed into
# TOOLS) type-checking code that imports each of the package's entries, the
# .wasm among them.
#   npm_user.sh STAMPER TOOLS
set -u
stamper=$(realpath "$1")
tests=$(dirname "$(realpath "$0")")
root=$(dirname "$tests")
. "$tests/checks.sh"
. "$tests/npm_project.sh"
package=${PRODTAG_NPM_PACKAGE:-$root/build/wasm/npm}
[ -f "$package/dist/prodtag_stamp.wasm" ] ||
  { echo "SKIP: no npm package built in $package (cmake --preset wasm && cmake --build --preset wasm)"; exit 77; }
for needed in node npm curl setsid; do
  need "$needed" "no $needed"
done
tools=$(mkdir -p "$2" && realpath "$2")
export LC_ALL=C.UTF-8
work=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill -- "-$server" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
cd "$work" || exit 2

if ! cmp -s "$tests/npm_user/package-lock.json" "$tools/package-lock.json" || [ ! -x "$tools/node_modules/.bin/tsc" ]; then
  cp "$tests/npm_user/package.json" "$tests/npm_user/package-lock.json" "$tools/"
  (cd "$tools" && npm ci --no-audit --no-fund) >npm.log 2>&1 || { cat npm.log; echo "FAIL: npm ci of the tools"; exit 1; }
fi
project=$work/project
npm_project "$package" "$project" || { echo "FAIL: no project with the package installed"; exit 1; }
cd "$project" || exit 2
head -c 3000 /dev/urandom >setup.exe

# --- the README's example, as an npm user copies it ---
awk '/^```js$/ { inside = 1; next } inside && /^```$/ { exit } inside' node_modules/prodtag-stamp/README.md >server.mjs
check "the README's first example is a server" grep -q 'createServer' server.mjs
port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
PORT=$port setsid node server.mjs >server.log 2>&1 &
server=$!
up() { curl -s -o /dev/null "http://127.0.0.1:$port/setup.exe"; }
for _ in $(seq 300); do up && break; kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
up || { cat server.log; echo "FAIL: the README's server did not start"; exit 1; }
check "README server: the stamped download" \
  cmp -s <("$stamper" -o - setup.exe "PROD campaign 42") <(curl -sS "http://127.0.0.1:$port/setup.exe?campaign=42")
check "README server: the file as it is" cmp -s setup.exe <(curl -sS "http://127.0.0.1:$port/setup.exe")
check "README server: a range of the stamp" cmp -s <("$stamper" --range 2990-3010 -o - setup.exe "PROD campaign 42") \
  <(curl -sS -r 2990-3010 "http://127.0.0.1:$port/setup.exe?campaign=42")
begin_case "README server: what is not allow-listed"
for query in "campaign=a%20b" "campaign=a&campaign=b" "source=x" "campaign=$(printf 'x%.0s' $(seq 33))"; do
  got=$(curl -sS -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/setup.exe?$query")
  [ "$got" = 400 ] || case_failed "$query: $got"
done
end_case
kill -- "-$server"
wait "$server" 2>/dev/null
server=

# --- CommonJS: require refused with what to do, import() working ---
cat >use.cjs <<'EOF'
for (const entry of ["prodtag-stamp", "prodtag-stamp/node"]) {
  try {
    require(entry);
    console.log(`${entry}: required`);
  } catch (error) {
    console.log(`${entry}: ${error.code}: ${error.message}`);
  }
}
(async () => {
  const { prepareFile } = await import("prodtag-stamp/node");
  const { plan } = await import("prodtag-stamp");
  console.log(plan(await prepareFile("setup.exe"), "PROD from commonjs").length);
})();
EOF
node use.cjs >use.out 2>&1
# The main entry has no top-level await: a require that loads ES modules loads it.
main="prodtag-stamp: required"
[ "$(node -p 'process.features.require_module === true')" = true ] || main=$(grep '^prodtag-stamp: ERR_REQUIRE_ESM: ' use.out)
message='prodtag-stamp/node is an ES module that cannot be required: import it, or from CommonJS const { prepareFile, respond } = await import("prodtag-stamp/node")'
check_equal "CommonJS: require of the Node entry refused with what to do, import() working" \
  "$main
prodtag-stamp/node: ERR_REQUIRE_ESM: $message
$("$stamper" --length setup.exe "PROD from commonjs")" "$(cat use.out)"

# --- TypeScript: each entry's declarations, the .wasm's among them ---
cat >tsconfig.json <<EOF
{
  "compilerOptions": {
    "module": "nodenext", "target": "es2022", "strict": true, "noEmit": true,
    "types": ["node"], "typeRoots": ["$tools/node_modules/@types"]
  },
  "files": ["use.mts"]
}
EOF
cat >use.mts <<'EOF'
import { createServer } from "node:http";
import { open } from "node:fs/promises";
import { answer, init, plan, prepareFrom, stampedSegments, type Plan } from "prodtag-stamp";
import { prepareFile, respond, respondWithPlan } from "prodtag-stamp/node";
import stampingCode from "prodtag-stamp/prodtag_stamp.wasm";

const compiled: WebAssembly.Module = stampingCode;
await init(compiled);
const prepared = await prepareFile(await open("setup.exe"), { name: "setup.exe" });
const stamp: Plan = plan(prepared, "PROD campaign 42");
const decided = answer("GET", new Headers(), stamp, { name: "setup.exe", lastModified: new Date() });
const segments = stampedSegments(stamp, decided.start ?? 0, decided.end ?? stamp.length - 1);
const again = await prepareFrom(async (_offset, length) => new Uint8Array(length), stamp.size);
createServer((req, res) => {
  if (req.url === "/kept") void respondWithPlan(req, res, { plan: stamp, filePath: "setup.exe", name: `${segments.length}` });
  else void respond(req, res, { prepared: again, tag: null, filePath: "setup.exe" });
});
EOF
"$tools/node_modules/.bin/tsc" -p . >tsc.log 2>&1
check "tsc: the package's entries, the .wasm's among them, type-check" test ! -s tsc.log
[ -s tsc.log ] && cat tsc.log
# And the declarations are not `any`: a wrong call is an error.
sed -i 's/plan(prepared, "PROD campaign 42")/plan(prepared, 42)/' use.mts
"$tools/node_modules/.bin/tsc" -p . >tsc.log 2>&1
check "tsc: a tag that is not a string is an error" grep -q "use.mts(.*): error TS2345" tsc.log
summary
