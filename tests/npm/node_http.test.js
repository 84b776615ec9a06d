// The Node helper behind a real server on 127.0.0.1: whole downloads,
// ranges, HEAD, conditions and other methods over a plan made by hand; a
// client that goes away leaves no file open; with the WebAssembly plan,
// tags refused with 400 before anything else and tags read back; the table
// of requests that every server answers alike; a file replaced under a
// preparation or a kept plan never sent with the old one's bytes.
//   PRODTAG_STAMPER, PRODTAG_NPM_FILES, PRODTAG_NPM_PACKAGE from npm.sh
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, truncateSync, utimesSync, writeFileSync } from "node:fs";
import { request, createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const { PRODTAG_STAMPER: stamper, PRODTAG_NPM_FILES: files } = process.env;
const packageDir = process.env.PRODTAG_NPM_PACKAGE ?? fileURLToPath(new URL("../../npm", import.meta.url));
const from = (path) => import(pathToFileURL(join(packageDir, path)));
const helper = await from("src/node_http.js").catch((error) => error);
const missing = helper instanceof Error ? `no plan module yet (${helper.message})` : false;
const planModule = missing ? null : await from("src/plan.js");
const noWasm = missing || (typeof planModule.prepare !== "function" && "the plan module has no prepare");
const fileModule = missing ? null : await from("src/node_file.js");
const noFiles = noWasm || (!stamper && "no PRODTAG_STAMPER: run by tests/npm.sh");

const folder = mkdtempSync(join(tmpdir(), "node-http-test-"));
const original = Buffer.from(Array.from({ length: 200_000 }, (_, i) => (i * 13 + 5) & 0xff));
const filePath = join(folder, "setup.exe");
writeFileSync(filePath, original);
const tail = Buffer.from("\x1aprodtag-stamp\x1aPROD from node");
const plan = {
  size: original.length,
  length: original.length + tail.length,
  etag: '"hand-made"',
  pieces: [
    { at: 0, length: 1000, fileOffset: 0 },
    { at: 1000, length: 4, bytes: Buffer.from("SUMS") },
    { at: 1004, length: original.length - 1004, fileOffset: 1004 },
    { at: original.length, length: tail.length, bytes: tail },
  ],
};
const stamped = Buffer.concat([original.subarray(0, 1000), Buffer.from("SUMS"), original.subarray(1004), tail]);

let server;
let port;
let handler;
before(async () => {
  server = createServer((req, res) => handler(req, res));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  port = server.address().port;
});
after(() => {
  server?.close();
  rmSync(folder, { recursive: true, force: true });
});

function fetchRaw(method, headers = {}, path = "/") {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, method, path, headers }, (res) => {
      const parts = [];
      res.on("data", (part) => parts.push(part));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts), complete: res.complete }));
      res.on("error", reject);
    });
    req.on("error", reject);
    req.end();
  });
}

const openFiles = () => readdirSync("/proc/self/fd").length;

describe("respondWithPlan", { skip: missing }, () => {
  before(() => {
    handler = (req, res) => helper.respondWithPlan(req, res, { plan, filePath });
  });

  it("sends the whole stamp, ranges of it, and headers alone for HEAD", async () => {
    const cases = [
      ["GET", {}, 200, 0, stamped.length - 1],
      ["GET", { range: "bytes=0-1003" }, 206, 0, 1003],
      ["GET", { range: "bytes=1001-1002" }, 206, 1001, 1002],
      ["GET", { range: "bytes=5000-" }, 206, 5000, stamped.length - 1],
      ["GET", { range: "bytes=-10" }, 206, stamped.length - 10, stamped.length - 1],
      ["GET", { range: `bytes=${original.length}-` }, 206, original.length, stamped.length - 1],
      ["GET", { range: "bytes=1-2,5-6" }, 200, 0, stamped.length - 1],
      ["HEAD", {}, 200, 0, stamped.length - 1],
      ["HEAD", { range: "bytes=10-19" }, 200, 0, stamped.length - 1], // a range is for GET alone
    ];
    for (const [method, headers, status, start, end] of cases) {
      const got = await fetchRaw(method, headers);
      const what = `${method} ${JSON.stringify(headers)}`;
      assert.equal(got.status, status, what);
      assert.equal(got.headers["content-length"], String(end - start + 1), what);
      assert.equal(got.headers.etag, '"hand-made"', what);
      assert.equal(got.headers["content-disposition"], 'attachment; filename="setup.exe"', what);
      assert.deepEqual(got.body, method === "HEAD" ? Buffer.alloc(0) : stamped.subarray(start, end + 1), what);
    }
  });

  it("dates every answer of the file by its mtime, and takes no date for If-Range", async () => {
    const when = new Date("2026-03-04T05:06:07Z");
    utimesSync(filePath, when, when);
    const dated = { "last-modified": "Wed, 04 Mar 2026 05:06:07 GMT" };
    for (const headers of [{}, { range: "bytes=0-9" }, { "if-none-match": '"hand-made"' }, { range: `bytes=${stamped.length}-` }]) {
      const got = await fetchRaw("GET", headers);
      assert.equal(got.headers["last-modified"], dated["last-modified"], JSON.stringify(headers));
    }
    const ranged = await fetchRaw("GET", { range: "bytes=0-9", "if-range": dated["last-modified"] });
    assert.equal(ranged.status, 200);
    assert.equal(ranged.body.length, stamped.length);
  });

  it("sends from a FileHandle given, and leaves it open", async () => {
    const { open } = await import("node:fs/promises");
    const file = await open(filePath, "r");
    try {
      handler = (req, res) => helper.respondWithPlan(req, res, { plan, file }).catch(() => res.writeHead(500).end());
      const got = await fetchRaw("GET", { range: "bytes=990-1009" });
      assert.deepEqual(got.body, stamped.subarray(990, 1010));
      assert.equal(got.headers["content-disposition"], 'attachment; filename="file"');
      assert.equal((await file.stat()).size, original.length, "still open");
    } finally {
      await file.close();
      handler = (req, res) => helper.respondWithPlan(req, res, { plan, filePath });
    }
  });

  it("answers conditions, ranges past the end and other methods without a body", async () => {
    const cases = [
      ["GET", { "if-none-match": '"hand-made"' }, 304],
      ["GET", { range: `bytes=${stamped.length}-` }, 416],
      ["POST", {}, 405],
      ["DELETE", {}, 405],
    ];
    for (const [method, headers, status] of cases) {
      const got = await fetchRaw(method, headers);
      assert.equal(got.status, status, method);
      assert.equal(got.body.length, 0, method);
    }
    assert.equal((await fetchRaw("GET", { range: "bytes=999999999-" })).headers["content-range"], `bytes */${stamped.length}`);
  });

  it("closes the file when the client goes away mid-download", async () => {
    // Bigger than what the file's stream and the socket take ahead.
    const big = join(folder, "big.exe");
    writeFileSync(big, Buffer.alloc(32 << 20, 1));
    const whole = { size: 32 << 20, length: 32 << 20, etag: '"big"', pieces: [{ at: 0, length: 32 << 20, fileOffset: 0 }] };
    handler = (req, res) => helper.respondWithPlan(req, res, { plan: whole, filePath: big });
    const before = openFiles();
    for (let i = 0; i < 5; i++) {
      await new Promise((resolve, reject) => {
        const req = request({ host: "127.0.0.1", port, path: "/" }, (res) => {
          res.once("data", () => {
            req.destroy();
            resolve();
          });
        });
        req.on("error", (error) => (error.code === "ECONNRESET" ? resolve() : reject(error)));
        req.end();
      });
    }
    // The server closes them in its own time, later on a busy machine.
    const deadline = Date.now() + 20_000;
    while (openFiles() > before && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.ok(openFiles() <= before, `${openFiles()} descriptors open, ${before} before`);
    handler = (req, res) => helper.respondWithPlan(req, res, { plan, filePath });
  });

  it("cuts the body short when the file turns out shorter than its plan", async () => {
    const short = join(folder, "short.exe");
    writeFileSync(short, original);
    truncateSync(short, 150_000);
    handler = (req, res) => helper.respondWithPlan(req, res, { plan, filePath: short });
    const got = await fetchRaw("GET").catch((error) => ({ error }));
    assert.ok(got.error || !got.complete || got.body.length < stamped.length, "a short body is not a whole one");
    handler = (req, res) => helper.respondWithPlan(req, res, { plan, filePath });
  });
});

describe("respond with the WebAssembly plan", { skip: noWasm }, () => {
  const plain = Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 31) & 0xff));
  const plainPath = join(folder, "plain.bin");
  let prepared;
  before(() => {
    writeFileSync(plainPath, plain);
    prepared = planModule.prepare(plain, plain, plain.length, { name: "plain.bin" });
  });
  const serve = (tag) => {
    handler = (req, res) => helper.respond(req, res, { prepared, tag, filePath: plainPath });
  };

  it("stamps the tag at the file's end, and serves the untagged file as it is", async () => {
    serve("PROD node 42");
    const got = await fetchRaw("GET");
    assert.equal(got.status, 200);
    assert.ok(got.body.subarray(0, plain.length).equals(plain));
    assert.ok(got.body.toString("latin1").endsWith("PROD node 42"));
    assert.equal(got.headers["content-length"], String(got.body.length));
    const range = await fetchRaw("GET", { range: "bytes=4990-" });
    assert.deepEqual(range.body, got.body.subarray(4990));
    serve(null);
    const untagged = await fetchRaw("GET");
    assert.deepEqual(untagged.body, plain);
    assert.notEqual(untagged.headers.etag, got.headers.etag);
  });

  it("answers a refused tag with 400 and the message, for GET and HEAD", async () => {
    for (const tag of ["nope", "PROD twice PROD", "PROD \r\nX: y", `PROD ${"x".repeat(120)}`, "PROD \u0007bell"]) {
      serve(tag);
      const got = await fetchRaw("GET");
      assert.equal(got.status, 400, JSON.stringify(tag));
      assert.equal(got.headers["content-type"], "text/plain; charset=utf-8");
      assert.ok(got.body.length > 1 && !got.body.includes("\r"), JSON.stringify(tag));
      const head = await fetchRaw("HEAD");
      assert.equal(head.status, 400);
      assert.equal(head.body.length, 0);
    }
    serve("nope");
    assert.equal((await fetchRaw("POST")).status, 405);
  });
});

// The program's stamp of `file` with `tag`, or its message after "Error: ".
function program(file, tag) {
  const run = spawnSync(stamper, ["-o", "-", file, tag], { maxBuffer: 1 << 26 });
  if (run.status === 0) return run.stdout;
  return { message: run.stderr.toString().replace(/^Error: /, "").replace(/\r?\n$/, "") };
}

// The rows of the table that every server answers alike, with the tag each
// query makes (a 416 row names none: the query's own, as another row gives it).
function requestCases() {
  const rows = readFileSync(new URL("../request_cases.tsv", import.meta.url), "utf8")
    .split("\n")
    .filter((line) => line !== "" && !line.startsWith("#"))
    .map((line) => {
      const [query, range, status, tag, span] = line.split("\t");
      return { query, range, status: Number(status), tag, span };
    });
  const tagOfQuery = new Map(rows.filter((row) => row.tag !== "-").map((row) => [row.query, row.tag]));
  return rows.map((row) => ({ ...row, tag: row.tag !== "-" ? row.tag : tagOfQuery.get(row.query) ?? null }));
}

// FIRST:LAST of a table row, END standing for the last byte.
function spanOf(span, length) {
  const [first, last] = span.split(":").map((at) => (at.startsWith("END") ? length - 1 - Number(at.slice(4) || 0) : Number(at)));
  return [first, last];
}

describe("respond against the table of requests", { skip: noFiles }, () => {
  const filePath = join(folder, "table.exe");
  let prepared;
  before(async () => {
    copyFileSync(join(files, "signed32-timestamped.exe"), filePath);
    prepared = await fileModule.prepareFile(filePath);
  });
  // The query refusals are the server's own: the helper is given the tag.
  for (const row of requestCases().filter((row) => row.status !== 400)) {
    it(`${row.query} ${row.range}: ${row.status}`, async () => {
      const whole = row.tag === null ? readFileSync(filePath) : program(filePath, row.tag);
      assert.ok(Buffer.isBuffer(whole), `${row.tag}: the program stamps it`);
      handler = (req, res) => helper.respond(req, res, { prepared, tag: row.tag, filePath });
      const range = row.range === "-" ? {} : { range: row.range.replace("LENGTH", String(whole.length)) };
      const got = await fetchRaw("GET", range);
      assert.equal(got.status, row.status);
      if (row.status === 416) {
        assert.equal(got.headers["content-range"], `bytes */${whole.length}`);
        assert.equal(got.body.length, 0);
        return;
      }
      const [first, last] = row.status === 206 ? spanOf(row.span, whole.length) : [0, whole.length - 1];
      if (row.status === 206) assert.equal(got.headers["content-range"], `bytes ${first}-${last}/${whole.length}`);
      assert.ok(got.body.equals(whole.subarray(first, last + 1)), "the program's bytes");
    });
  }
});

describe("a served file that changed", { skip: noFiles }, () => {
  const filePath = join(folder, "changing.exe");
  const tag = "PROD campaign changed";
  // Renames `source` (a copy of it, made aside) into place, as a new installer is published.
  const publish = (source, edit = () => {}) => {
    const aside = join(folder, "changing.exe.new");
    copyFileSync(source, aside);
    edit(aside);
    renameSync(aside, filePath);
  };

  it("is prepared again when replaced by rename: the new file's stamp, a new ETag", async () => {
    publish(join(files, "signed32-plain.exe"));
    const prepared = await fileModule.prepareFile(filePath);
    handler = (req, res) => helper.respond(req, res, { prepared, tag, filePath });
    const first = await fetchRaw("GET");
    assert.ok(first.body.equals(program(filePath, tag)));
    // Another length, then the same length and mtime with other bytes (a
    // new inode): the same preparation is handed over each time.
    publish(join(files, "signed32-timestamped+nested.exe"));
    const second = await fetchRaw("GET");
    assert.equal(second.status, 200);
    assert.ok(second.body.equals(program(filePath, tag)), "the replacement's stamp");
    assert.notEqual(second.headers.etag, first.headers.etag);
    const { mtime, size } = statSync(filePath);
    publish(filePath, (aside) => {
      const bytes = readFileSync(aside);
      bytes[size >> 1] ^= 0xff;
      writeFileSync(aside, bytes);
      utimesSync(aside, mtime, mtime);
    });
    const third = await fetchRaw("GET", { range: "bytes=0-" });
    assert.equal(third.status, 206);
    assert.ok(third.body.equals(program(filePath, tag)), "the same-sized replacement's stamp");
    assert.notEqual(third.headers.etag, second.headers.etag);
    assert.equal((await fetchRaw("HEAD")).headers.etag, third.headers.etag);
  });

  it("is prepared again when written over in place, its size and mtime put back", async () => {
    publish(join(files, "signed32-plain.exe"));
    const prepared = await fileModule.prepareFile(filePath);
    handler = (req, res) => helper.respond(req, res, { prepared, tag, filePath });
    const first = await fetchRaw("GET");
    // touch -r puts the nanoseconds back too, which a Date would not carry.
    const times = join(folder, "times.ref");
    writeFileSync(times, "");
    const touch = (from, to) => assert.equal(spawnSync("touch", ["-r", from, to]).status, 0);
    touch(filePath, times);
    const bytes = readFileSync(filePath);
    bytes[bytes.length >> 1] ^= 0xff;
    writeFileSync(filePath, bytes);
    touch(times, filePath);
    const second = await fetchRaw("GET");
    assert.ok(second.body.equals(program(filePath, tag)), "the new bytes' stamp, not the old plan over them");
    assert.notEqual(second.headers.etag, first.headers.etag);
    assert.equal(second.headers["last-modified"], first.headers["last-modified"]);
  });

  it("is answered 503 for a kept plan, with no byte of the file", async () => {
    publish(join(files, "signed32-plain.exe"));
    const kept = planModule.plan(await fileModule.prepareFile(filePath), tag);
    handler = (req, res) => helper.respondWithPlan(req, res, { plan: kept, filePath });
    assert.equal((await fetchRaw("GET")).status, 200);
    publish(join(files, "signed32-nested.exe"));
    for (const [method, headers] of [["GET", {}], ["GET", { range: "bytes=0-99" }], ["HEAD", {}]]) {
      const got = await fetchRaw(method, headers);
      assert.equal(got.status, 503, `${method} ${JSON.stringify(headers)}`);
      assert.ok(!got.body.includes("MZ"));
    }
  });

  it("rejects, with nothing sent, when the replacement cannot be stamped", async () => {
    publish(join(files, "signed32-plain.exe"));
    const prepared = await fileModule.prepareFile(filePath);
    let rejected;
    handler = (req, res) =>
      helper.respond(req, res, { prepared, tag, filePath }).catch((error) => {
        rejected = { error, sent: res.headersSent };
        res.writeHead(500).end();
      });
    publish(join(files, "damaged.exe"));
    assert.equal((await fetchRaw("GET")).status, 500);
    assert.equal(rejected?.error.message, program(filePath, tag).message);
    assert.equal(rejected.sent, false);
  });
});
