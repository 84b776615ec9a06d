// What to answer a download of a stamped file with, from the method, the
// request's headers and the plan; shared by the Node helper and the worker.
//
//   method other than GET, HEAD              405, Allow: GET, HEAD
//   If-None-Match matches the plan's ETag    304
//   no Range, a malformed or multi-range one,
//     an If-Range that does not match, HEAD  200, the whole file
//   Range within the file                    206, Content-Range: bytes A-B/LENGTH
//   Range starting at or past the end        416, Content-Range: bytes */LENGTH
//
// Servers commonly answer a multi-range request with the whole file; so does
// this, which spares building a multipart body.

/// A single range of Range header `header` for a file of `length` bytes:
/// {status: 206, start, end} (both included), {status: 416} when it starts at
/// or past the end, or {status: 200} (the whole file) when there is no
/// header, or one that is malformed or asks for several ranges.
export function parseRange(header, length) {
  if (header == null) return { status: 200 };
  const match = /^bytes=(\d*)-(\d*)$/i.exec(String(header).trim());
  if (!match || (match[1] === "" && match[2] === "")) return { status: 200 };
  // Whole numbers of any length: a float past 2^53 would round, and take
  // 9007199254740993-9007199254740992 for a range of one byte.
  const [first, last] = [match[1], match[2]].map((digits) => (digits === "" ? null : BigInt(digits)));
  const size = BigInt(length);
  if (first === null) {
    // A suffix: the last `last` bytes, the whole file when it is longer;
    // an empty file has no last bytes to give.
    if (last === 0n || length === 0) return { status: 416 };
    return { status: 206, start: last >= size ? 0 : Number(size - last), end: length - 1 };
  }
  if (last !== null && last < first) return { status: 200 };
  if (first >= size) return { status: 416 };
  return { status: 206, start: Number(first), end: last === null || last >= size ? length - 1 : Number(last) };
}

/// Whether If-None-Match header `header` names `etag` (or is "*"), compared
/// weakly, as that header is.
export function noneMatch(header, etag) {
  if (header == null) return false;
  if (String(header).trim() === "*") return true;
  return entityTags(header).some((tag) => opaque(tag) === opaque(etag));
}

/// Whether If-Range header `header` lets a range be served: it must be the
/// strong `etag` itself. A date never does: one Last-Modified covers every
/// tag's bytes, and another stamper's, so it cannot say the range is of the
/// bytes the client holds. No header lets it too.
export function rangeStillValid(header, etag) {
  if (header == null) return true;
  return String(header).trim() === etag && !etag.startsWith("W/");
}

/// A Content-Disposition value that offers `name` as the file name to save:
/// a quoted ASCII form, with anything outside printable ASCII, and quotes and
/// backslashes, made `_`, and an RFC 8187 UTF-8 form beside it when the two
/// differ.
export function contentDisposition(name) {
  const plain = String(name).replace(/[^\x20-\x7e]|["\\]/gu, "_");
  const value = `attachment; filename="${plain}"`;
  if (plain === name) return value;
  // Lone surrogates cannot be UTF-8: they are made `_` too.
  const wellFormed = String(name).replace(/[\x00-\x1f\x7f]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "_");
  const encoded = encodeURIComponent(wellFormed).replace(/['()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  return `${value}; filename*=UTF-8''${encoded}`;
}

/// The answer to `method` with request headers `headers` (a Headers, or an
/// object of lower-case names as Node gives them) for a download of `plan`
/// saved as `name`, of a file last modified at `lastModified` (a Date or an
/// HTTP date; none: no Last-Modified): {status, headers, start, end, body},
/// where `body` says whether the stamped bytes start..end (both included)
/// follow the headers.
export function answer(method, headers, plan, { name = "file", lastModified } = {}) {
  const get = typeof headers?.get === "function" ? (key) => headers.get(key) : (key) => headers?.[key];
  const common = { ETag: plan.etag, "Accept-Ranges": "bytes" };
  if (lastModified != null) common["Last-Modified"] = httpDate(lastModified);
  const refused = methodNotAllowed(method);
  if (refused) return refused;
  if (noneMatch(get("if-none-match"), plan.etag)) return { status: 304, headers: common, body: false };
  // Ranges are defined for GET alone (RFC 9110): a HEAD's is not read.
  let range = method === "GET" ? parseRange(get("range"), plan.length) : { status: 200 };
  if (range.status !== 200 && !rangeStillValid(get("if-range"), plan.etag)) range = { status: 200 };
  if (range.status === 416) {
    return {
      status: 416,
      headers: { ...common, "Content-Range": `bytes */${plan.length}`, "Content-Length": "0" },
      body: false,
    };
  }
  const { start, end } = range.status === 206 ? range : { start: 0, end: plan.length - 1 };
  const result = {
    status: range.status,
    headers: {
      ...common,
      "Content-Type": "application/octet-stream",
      "Content-Disposition": contentDisposition(name),
      "Content-Length": String(end - start + 1),
    },
    start,
    end,
    // An empty file has no bytes to follow.
    body: method === "GET" && end >= start,
  };
  if (range.status === 206) result.headers["Content-Range"] = `bytes ${start}-${end}/${plan.length}`;
  return result;
}

/// The 405 answer to a method other than GET and HEAD; null for those two.
export function methodNotAllowed(method) {
  if (method === "GET" || method === "HEAD") return null;
  return { status: 405, headers: { Allow: "GET, HEAD", "Content-Length": "0" }, body: false };
}

/// The answer to a tag that the plan refused with `message`: 400, the
/// message as plain text.
export function refusal(message) {
  return plainAnswer(400, `${message}\n`);
}

/// The answer to `error`, raised by plan or prepare, by its code: 400 with
/// the message for a refusal (the tag, or this file), 503 with Retry-After
/// for a failure of the moment (memory, a read of the file); null for
/// anything else, which is not prodtag-stamp's to answer.
export function failureAnswer(error) {
  switch (error?.code) {
    case "PRODTAG_STAMP_REFUSED":
      return refusal(error.message);
    case "PRODTAG_STAMP_NO_MEMORY":
    case "PRODTAG_STAMP_READ_FAILED": {
      const busy = plainAnswer(503, "Try again\n");
      busy.headers["Retry-After"] = "1";
      return busy;
    }
    default:
      return null;
  }
}

function plainAnswer(status, text) {
  return {
    status,
    headers: {
      "Content-Type": "text/plain; charset=utf-8",
      "Content-Length": String(new TextEncoder().encode(text).length),
      "X-Content-Type-Options": "nosniff",
    },
    text,
  };
}

// `when` (a Date, or an HTTP date passed on) as an HTTP date.
function httpDate(when) {
  return when instanceof Date ? when.toUTCString() : String(when);
}

// The entity tags of a list header, W/ kept: commas inside quotes are part of a tag.
function entityTags(header) {
  return String(header).match(/(?:W\/)?"[^"]*"/g) ?? [];
}

function opaque(tag) {
  return tag.startsWith("W/") ? tag.slice(2) : tag;
}
