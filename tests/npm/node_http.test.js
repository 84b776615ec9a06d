// The Node helper behind a real server on 127.0.0.1: whole downloads,
// ranges, HEAD, conditions and other methods over a plan made by hand; a
// client that goes away leaves no file open; with the WebAssembly plan,
// tags refused with 400 before anything else and tags read back.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { request, createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

const helper = await import("../../npm/src/node_http.js").catch((error) => error);
const missing = helper instanceof Error ? `no plan module yet (${helper.message})` : false;
const planModule = missing ? null : await import("../../npm/src/plan.js");
const noWasm = missing || (typeof planModule.prepare !== "function" && "the plan module has no prepare");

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
      ["HEAD", { range: "bytes=10-19" }, 206, 10, 19],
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
