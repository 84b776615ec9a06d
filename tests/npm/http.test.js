// The answer logic shared by the Node helper and the worker: Range headers,
// ETag conditions, the status and headers chosen, the offered file name.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { answer, contentDisposition, failureAnswer, noneMatch, parseRange, rangeStillValid } from "../../npm/src/http.js";

const plan = { size: 900, length: 1000, etag: '"abc"', pieces: [] };

describe("parseRange", () => {
  const cases = [
    [undefined, { status: 200 }],
    ["bytes=0-99", { status: 206, start: 0, end: 99 }],
    ["bytes=10-10", { status: 206, start: 10, end: 10 }],
    ["bytes=990-5000", { status: 206, start: 990, end: 999 }],
    ["bytes=500-", { status: 206, start: 500, end: 999 }],
    ["bytes=999-", { status: 206, start: 999, end: 999 }],
    ["bytes=-100", { status: 206, start: 900, end: 999 }],
    ["bytes=-5000", { status: 206, start: 0, end: 999 }],
    ["BYTES=1-2", { status: 206, start: 1, end: 2 }],
    [" bytes=1-2 ", { status: 206, start: 1, end: 2 }],
    ["bytes=1000-", { status: 416 }],
    ["bytes=1000-2000", { status: 416 }],
    ["bytes=99999999999999999999-", { status: 416 }],
    ["bytes=-0", { status: 416 }],
    // Numbers past 2^53, which a float would round: read as whole numbers.
    ["bytes=0-99999999999999999999", { status: 206, start: 0, end: 999 }],
    ["bytes=-99999999999999999999", { status: 206, start: 0, end: 999 }],
    ["bytes=00000000000000000000000010-00000000000000000000000019", { status: 206, start: 10, end: 19 }],
    ["bytes=99999999999999999999-99999999999999999999", { status: 416 }],
    ["bytes=9007199254740993-9007199254740992", { status: 200 }],
    ["bytes=99999999999999999999-99999999999999999998", { status: 200 }],
    // Malformed or several ranges: the whole file.
    ["bytes=5-4", { status: 200 }],
    ["bytes=-", { status: 200 }],
    ["bytes=0-1,5-6", { status: 200 }],
    ["bytes=0-1, 5-6", { status: 200 }],
    ["bytes=a-b", { status: 200 }],
    ["bytes=1 -2", { status: 200 }],
    ["bytes=+1-2", { status: 200 }],
    ["bytes=0x10-", { status: 200 }],
    ["items=0-1", { status: 200 }],
    ["bytes 0-1", { status: 200 }],
    ["", { status: 200 }],
    ["bytes=0-1\r\nX: y", { status: 200 }],
  ];
  for (const [header, want] of cases) {
    it(`reads ${JSON.stringify(header)}`, () => assert.deepEqual(parseRange(header, 1000), want));
  }
});

describe("ETag conditions", () => {
  it("matches If-None-Match weakly, in lists, and *", () => {
    for (const header of ['"abc"', 'W/"abc"', '"x", "abc"', '"x",W/"abc"', "*", ' "abc" ']) {
      assert.equal(noneMatch(header, '"abc"'), true, header);
    }
    for (const header of [undefined, "", '"abcd"', "abc", '"ab,c"', '"x"']) {
      assert.equal(noneMatch(header, '"abc"'), false, header);
    }
  });
  it("lets a range through If-Range only for the same strong ETag", () => {
    assert.equal(rangeStillValid(undefined, '"abc"'), true);
    assert.equal(rangeStillValid('"abc"', '"abc"'), true);
    for (const header of ['W/"abc"', '"abd"', "Sun, 20 Dec 2026 10:00:00 GMT", ""]) {
      assert.equal(rangeStillValid(header, '"abc"'), false, header);
    }
  });
});

describe("answer", () => {
  const headers = (object) => new Headers(object);
  it("chooses the status, the headers and the bytes", () => {
    const cases = [
      ["GET", {}, 200, 0, 999, true],
      ["HEAD", {}, 200, 0, 999, false],
      ["GET", { range: "bytes=100-199" }, 206, 100, 199, true],
      ["HEAD", { range: "bytes=-10" }, 200, 0, 999, false],
      ["GET", { range: "bytes=0-1,3-4" }, 200, 0, 999, true],
      ["GET", { range: "bytes=100-199", "if-range": '"abc"' }, 206, 100, 199, true],
      ["GET", { range: "bytes=100-199", "if-range": '"old"' }, 200, 0, 999, true],
      ["GET", { range: "bytes=2000-", "if-range": '"old"' }, 200, 0, 999, true],
    ];
    for (const [method, request, status, start, end, body] of cases) {
      for (const given of [request, headers(request)]) {
        const got = answer(method, given, plan, { name: "setup.exe" });
        const what = `${method} ${JSON.stringify(request)}`;
        assert.deepEqual([got.status, got.start, got.end, got.body], [status, start, end, body], what);
        assert.equal(got.headers["Content-Length"], String(end - start + 1), what);
        assert.equal(got.headers.ETag, '"abc"', what);
        assert.equal(got.headers["Accept-Ranges"], "bytes", what);
        assert.equal(got.headers["Content-Type"], "application/octet-stream", what);
        assert.equal(got.headers["Content-Disposition"], 'attachment; filename="setup.exe"', what);
        assert.equal(got.headers["Content-Range"], status === 206 ? `bytes ${start}-${end}/1000` : undefined, what);
      }
    }
  });
  it("answers 304, 416 and 405 without a body", () => {
    const cases = [
      ["GET", { "if-none-match": '"abc"' }, 304, {}],
      ["HEAD", { "if-none-match": 'W/"abc"', range: "bytes=0-1" }, 304, {}],
      ["GET", { range: "bytes=1000-" }, 416, { "Content-Range": "bytes */1000", "Content-Length": "0" }],
      ["POST", {}, 405, { Allow: "GET, HEAD" }],
      ["PUT", { range: "bytes=0-1" }, 405, { Allow: "GET, HEAD" }],
      ["get", {}, 405, { Allow: "GET, HEAD" }],
    ];
    for (const [method, request, status, expected] of cases) {
      const got = answer(method, request, plan);
      assert.equal(got.status, status, method);
      assert.equal(got.body, false);
      for (const [key, value] of Object.entries(expected)) assert.equal(got.headers[key], value, `${method} ${key}`);
    }
  });
  it("answers an empty file with no bytes to follow and no range within it", () => {
    const empty = { size: 0, length: 0, etag: '"e"', pieces: [] };
    const cases = [
      ["GET", {}, 200, undefined],
      ["HEAD", {}, 200, undefined],
      ["GET", { range: "bytes=-5" }, 416, "bytes */0"],
      ["GET", { range: "bytes=0-" }, 416, "bytes */0"],
    ];
    for (const [method, request, status, range] of cases) {
      const got = answer(method, request, empty);
      const what = `${method} ${JSON.stringify(request)}`;
      assert.deepEqual([got.status, got.body, got.headers["Content-Length"]], [status, false, "0"], what);
      assert.equal(got.headers["Content-Range"], range, what);
    }
  });
});

describe("failureAnswer", () => {
  const failure = (code, message = "the tag holds PROD a second time") => Object.assign(new Error(message), { code });
  const cases = [
    ["a refusal", failure("PRODTAG_STAMP_REFUSED"), 400, "the tag holds PROD a second time\n"],
    ["memory ran out", failure("PRODTAG_STAMP_NO_MEMORY", "Out of memory"), 503, "Try again\n"],
    ["the file could not be read", failure("PRODTAG_STAMP_READ_FAILED", "Cannot read file 'f'"), 503, "Try again\n"],
  ];
  for (const [what, error, status, text] of cases) {
    it(what, () => {
      const got = failureAnswer(error);
      assert.equal(got.status, status);
      assert.equal(got.text, text);
      assert.equal(got.headers["Content-Length"], String(text.length));
      assert.equal(got.headers["Retry-After"], status === 503 ? "1" : undefined);
    });
  }
  it("none for what prodtag-stamp did not raise", () => {
    for (const error of [new Error("the tag holds PROD a second time"), new TypeError("x"), null, undefined])
      assert.equal(failureAnswer(error), null);
  });
});

describe("contentDisposition", () => {
  const cases = [
    ["setup.exe", 'attachment; filename="setup.exe"'],
    ['a"b\\c.exe', 'attachment; filename="a_b_c.exe"; filename*=UTF-8\'\'a%22b%5Cc.exe'],
    ["a\r\nSet-Cookie: x", "attachment; filename=\"a__Set-Cookie: x\"; filename*=UTF-8''a__Set-Cookie%3A%20x"],
    ["café.exe", "attachment; filename=\"caf_.exe\"; filename*=UTF-8''caf%C3%A9.exe"],
    ["日本.exe", "attachment; filename=\"__.exe\"; filename*=UTF-8''%E6%97%A5%E6%9C%AC.exe"],
    ["it's (1).exe", "attachment; filename=\"it's (1).exe\""],
    ["\ud800.exe", "attachment; filename=\"_.exe\"; filename*=UTF-8''_.exe"],
  ];
  for (const [name, want] of cases) {
    it(`offers ${JSON.stringify(name)}`, () => {
      const got = contentDisposition(name);
      assert.equal(got, want);
      assert.match(got, /^[\x20-\x7e]*$/);
    });
  }
});
