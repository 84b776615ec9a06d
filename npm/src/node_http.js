// Answers a Node http request with a stamped download: the headers from the
// shared answer logic, the body streamed from the file on disk through
// stampedStream, reading only the part of the file that the range needs.
// The file is opened first and checked on its open handle to be the one
// prepared (node_prepared.js), and every byte sent is read from that handle:
// a file replaced since it was prepared is prepared again (respond) or
// answered 503 (respondWithPlan, which has no tag to plan again with).
import { open } from "node:fs/promises";
import { basename } from "node:path";
import { Readable } from "node:stream";
import { pipeline } from "node:stream/promises";
import { answer, failureAnswer, methodNotAllowed } from "./http.js";
import { isFileOf, preparationOf } from "./node_prepared.js";
import { plan, untaggedPlan } from "./plan.js";
import { sourceRange, stampedStream } from "./stream.js";

/// Answers `req` on `res` with the download of `filePath`, as prepared in
/// `prepared` (or prepared again, when the file there is no longer that
/// one), stamped with `tag` (null: the file as it is), offered to save as
/// `name` (default: the file's own name). `file`, an open FileHandle of it,
/// is read instead of opening `filePath` (and left open). A tag that the
/// plan refuses is answered 400 before anything else is sent, memory running
/// out 503. Resolves when the response has ended or the client has gone;
/// rejects, with nothing sent, when the file cannot be opened or, changed,
/// cannot be stamped.
export async function respond(req, res, { prepared, tag = null, filePath, file: given, name = nameOf(filePath) }) {
  const refused = methodNotAllowed(req.method);
  if (refused) return finish(res, refused);
  const file = given ?? (await open(filePath, "r"));
  try {
    const current = await preparationOf(file, prepared);
    let stamped;
    try {
      stamped = tag == null ? untaggedPlan(current) : plan(current, tag);
    } catch (error) {
      // A refusal, or a failure of the moment; anything else is a fault of
      // the caller's and theirs to see.
      const failed = failureAnswer(error);
      if (!failed) throw error;
      const { status, headers, text } = failed;
      res.writeHead(status, headers);
      res.end(req.method === "HEAD" ? undefined : text);
      return;
    }
    await send(req, res, { file, plan: stamped, name });
  } finally {
    if (!given) await file.close();
  }
}

/// respond() for a plan made already (a server may keep plans): answers
/// `req` on `res` with `plan`'s stamped bytes of `filePath`, or 503 when the
/// file there is no longer the one the plan was made from (by its device,
/// inode, size and times when prepareFile prepared it, else by its size);
/// `file` as respond's.
export async function respondWithPlan(req, res, { plan: stamped, filePath, file: given, name = nameOf(filePath) }) {
  const refused = methodNotAllowed(req.method);
  if (refused) return finish(res, refused);
  const file = given ?? (await open(filePath, "r"));
  try {
    if (await isFileOf(file, stamped)) return await send(req, res, { file, plan: stamped, name });
    const text = "The file changed since it was prepared; try again\n";
    res.writeHead(503, { "Content-Type": "text/plain; charset=utf-8", "Content-Length": String(text.length), "Retry-After": "1" });
    res.end(req.method === "HEAD" ? undefined : text);
  } finally {
    if (!given) await file.close();
  }
}

// The answer to `req` from `plan` over the open `file`, dated by its mtime.
async function send(req, res, { file, plan: stamped, name }) {
  const { mtime } = await file.stat();
  const decided = answer(req.method, req.headers, stamped, { name, lastModified: mtime });
  if (!decided.body) return finish(res, decided);
  const source = sourceRange(stamped, decided.start, decided.end);
  const original = source && Readable.toWeb(file.createReadStream({ start: source.start, end: source.end, autoClose: false }));
  res.writeHead(decided.status, decided.headers);
  const body = Readable.fromWeb(stampedStream(original, stamped, { start: decided.start, end: decided.end }));
  try {
    await pipeline(body, res);
  } catch {
    // The client went away, or the file ended early: the body is cut short,
    // which the client sees against Content-Length.
    res.destroy();
  }
}

function nameOf(filePath) {
  return filePath == null ? "file" : basename(String(filePath));
}

function finish(res, { status, headers }) {
  res.writeHead(status, headers);
  res.end();
}
