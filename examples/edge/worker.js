// Stamped downloads at the edge: GET /download/NAME?campaign=C&source=S
// answers with the installer NAME of the origin stamped with the tag
// "PROD campaign C source S" (no fields: the installer as it is), with
// Content-Length, ETag and ranges.
//
// The origin (env.origin: a service binding, here workerd's disk service) is
// asked for ranges only: a HEAD and the head and end of each file once, to
// prepare it (kept for later downloads), then per download one range: the
// last span of the file that the requested range is made from. The spans
// before it (those between the patched CheckSum and directory entry in the
// first bytes of a signed installer) are sent from the bytes kept from
// preparing; the origin's answer for the last one, checked to be of the
// same file, is what proves those kept bytes the file's own before any byte
// is sent. The stamped bytes are never kept: each download streams through.
import {
  answer,
  failureAnswer,
  init,
  methodNotAllowed,
  plan,
  preparedBytes,
  prepareFrom,
  stampedSegments,
  untaggedPlan,
} from "prodtag-stamp";
// The stamping code, compiled by workerd when it loads the worker: code
// cannot be compiled at run time here.
import stampingCode from "prodtag-stamp/prodtag_stamp.wasm";

const kPath = /^\/download\/([^/]*)$/;
// A plain file name: no dots first (no ".." nor hidden files), no slashes,
// nothing that would need quoting anywhere.
const kFileName = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;
const kFields = ["campaign", "source"];
const kFieldValue = /^[A-Za-z0-9._-]{1,32}$/;
const kCachedFiles = 64;

const prepared = new Map();

export default {
  async fetch(request, env) {
    await init(stampingCode);
    const url = new URL(request.url);
    const name = kPath.exec(url.pathname)?.[1];
    if (name === undefined || !kFileName.test(name)) return text(404, "Not found");
    const refused = methodNotAllowed(request.method);
    if (refused) return new Response(null, refused);
    const tag = tagOf(url.search);
    if (tag instanceof Error) return text(400, tag.message);
    // The origin's file may change under a kept preparation: its download is
    // then refused by the origin's answer, and the file prepared again, once.
    for (let attempt = 0; attempt < 2; attempt++) {
      let response;
      try {
        const file = await preparedFile(env.origin, name);
        if (file === null) return text(404, "Not found");
        response = await download(request, env.origin, file, tag);
      } catch (error) {
        // A file that cannot be stamped (damaged, or signed with data after
        // its signature), or an origin that failed: the operator's to see.
        console.error(`${name}: ${error.message}`);
        return text(500, "This file cannot be served");
      }
      if (response) return response;
      prepared.delete(name);
    }
    return text(503, "The file changed while it was being served; try again");
  },
};

// "PROD campaign C source S" from the allowed fields present, in their
// order; null for none; an Error for anything else in the query `search`
// (with its "?"), an empty field among them (URLSearchParams would drop it:
// "?campaign=a&" would pass for "?campaign=a").
function tagOf(search) {
  if (search.length > 1 && search.slice(1).split("&").includes("")) return new Error("The query has an empty field");
  const params = new URLSearchParams(search);
  const parts = ["PROD"];
  for (const key of new Set(params.keys())) {
    if (!kFields.includes(key)) return new Error(`Only the parameters ${kFields.join(" and ")} are taken`);
  }
  for (const key of kFields) {
    const values = params.getAll(key);
    if (values.length > 1) return new Error(`The parameter ${key} is given more than once`);
    if (values.length === 0) continue;
    if (!kFieldValue.test(values[0])) return new Error(`The parameter ${key} must be 1 to 32 of A-Z a-z 0-9 . _ -`);
    parts.push(key, values[0]);
  }
  return parts.length === 1 ? null : parts.join(" ");
}

// The answer to one download of `file`, or null when the origin's file is
// no longer the one prepared.
async function download(request, origin, file, tag) {
  let stamped;
  try {
    stamped = tag === null ? untaggedPlan(file.prepared) : plan(file.prepared, tag);
  } catch (error) {
    const failed = failureAnswer(error);
    if (!failed) throw error;
    const { status, headers, text: message } = failed;
    return new Response(request.method === "HEAD" ? null : message, { status, headers });
  }
  const decided = answer(request.method, request.headers, stamped, { name: file.name, lastModified: file.lastModified });
  if (!decided.body) return new Response(null, decided);
  // The spans of the original before the last one are sent from the bytes
  // kept from preparing where those hold them (the patched fields lie in a
  // file's first and last bytes, so every such span does); the others are
  // range requests, all asked for (and checked) before the answer and read
  // one after another: their bodies go into the response by workerd's own
  // pipe, never through JavaScript, which only writes the bytes between.
  const segments = fromKeptBytes(file.prepared, stampedSegments(stamped, decided.start, decided.end));
  const spans = await Promise.all(
    segments.filter((segment) => !segment.bytes).map((span) => originRange(origin, file, span.start, span.end)),
  );
  if (spans.some((span) => span === null)) {
    await Promise.all(spans.map((span) => span?.body.cancel()));
    return null;
  }
  // One span of the original alone (the file untagged, a range within its
  // stretches) is the origin's answer passed on, as a worker passing the
  // file through sends it, where the origin stated its length.
  const [only] = spans;
  if (segments.length === 1 && only?.headers.get("Content-Length") === decided.headers["Content-Length"]) {
    return new Response(only.body, { status: decided.status, headers: decided.headers });
  }
  // A stream of a length stated beforehand: workerd sends Content-Length
  // then (not chunks), and cuts the connection if the bytes fall short.
  const body = new FixedLengthStream(decided.end - decided.start + 1);
  send(segments, spans, body.writable).catch(() => Promise.all(spans.map((span) => span.body.cancel().catch(() => {}))));
  return new Response(body.readable, { status: decided.status, headers: decided.headers });
}

// `segments` with the spans of the original before the last one made the
// bytes that were kept from preparing, where they hold them.
function fromKeptBytes(prepared, segments) {
  const last = segments.findLastIndex((segment) => !segment.bytes);
  return segments.map((segment, i) => {
    if (segment.bytes || i === last) return segment;
    const bytes = preparedBytes(prepared, segment.start, segment.end);
    return bytes ? { bytes } : segment;
  });
}

async function send(segments, spans, writable) {
  let next = 0;
  try {
    for (const segment of segments) {
      if (segment.bytes) {
        const writer = writable.getWriter();
        await writer.write(segment.bytes.slice());
        writer.releaseLock();
      } else {
        await spans[next++].body.pipeTo(writable, { preventClose: true });
      }
    }
    await writable.close();
  } catch (error) {
    await writable.abort(error).catch(() => {});
    throw error;
  }
}

// The origin's answer for start..end of `file`, or null (its body cancelled)
// when the origin's file is no longer the one prepared; raises when the
// origin failed or does not answer ranges.
async function originRange(origin, file, start, end) {
  const response = await origin.fetch(file.url, { headers: { Range: `bytes=${start}-${end}` } });
  if (sameFile(response, file, { start, end })) return response;
  await response.body?.cancel();
  if (response.status >= 500) throw new Error(`the origin answered ${response.status} for ${file.name}`);
  if (response.status === 200 && end - start + 1 < file.size) {
    throw new Error(`the origin answered a range of ${file.name} with the whole file`);
  }
  return null;
}

// The prepared file NAME of the origin, kept; null when the origin has none.
async function preparedFile(origin, name) {
  let entry = prepared.get(name);
  if (entry === undefined) {
    entry = prepareFile(origin, name);
    if (prepared.size >= kCachedFiles) prepared.delete(prepared.keys().next().value);
    prepared.set(name, entry);
    // Nothing is kept of a file that is missing or failed: it is asked for again next time.
    const forget = () => prepared.get(name) === entry && prepared.delete(name);
    entry.then((file) => file === null && forget(), forget);
  }
  return entry;
}

async function prepareFile(origin, name) {
  const url = `http://origin/${name}`;
  const head = await origin.fetch(url, { method: "HEAD" });
  if (head.status === 404) return null;
  if (!head.ok) throw new Error(`the origin answered ${head.status} for ${name}`);
  // Without a length the file cannot be planned (and is not empty).
  const length = head.headers.get("Content-Length") ?? "";
  if (!/^\d{1,15}$/.test(length)) throw new Error(`the origin gave no length for ${name}`);
  const size = Number(length);
  const version = head.headers.get("ETag") ?? head.headers.get("Last-Modified") ?? "";
  // Passed on as the origin dated it: the answers are checked against the
  // version, which changes with it.
  const lastModified = head.headers.get("Last-Modified");
  const file = { name, url, size, version, lastModified };
  const read = async (offset, length) => {
    const response = await originRange(origin, file, offset, offset + length - 1);
    if (response === null) throw new Error(`${name} changed at the origin while it was being prepared`);
    return new Uint8Array(await response.arrayBuffer());
  };
  file.prepared = await prepareFrom(read, size, { name, identity: `${name} ${size} ${version}` });
  return file;
}

// Whether the origin answered a range request for start..end of the file
// prepared: the same size and version, and the bytes asked for, as many as
// asked for (spans of other lengths could add up to the length sent).
function sameFile(response, file, { start, end }) {
  const version = response.headers.get("ETag") ?? response.headers.get("Last-Modified") ?? "";
  if (version !== file.version) return false;
  const length = response.headers.get("Content-Length");
  if (length !== null && length !== String(end - start + 1)) return false;
  if (response.status === 200) return start === 0 && end === file.size - 1 && length !== null;
  return response.status === 206 && response.headers.get("Content-Range") === `bytes ${start}-${end}/${file.size}`;
}

function text(status, message) {
  return new Response(`${message}\n`, {
    status,
    headers: { "Content-Type": "text/plain; charset=utf-8", "X-Content-Type-Options": "nosniff" },
  });
}
