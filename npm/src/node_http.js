// Answers a Node http request with a stamped download: the headers from the
// shared answer logic, the body streamed from the file on disk through
// stampedStream, reading only the part of the file that the range needs.
import { open } from "node:fs/promises";
import { basename } from "node:path";
import { Readable } from "node:stream";
import { pipeline } from "node:stream/promises";
import { answer, methodNotAllowed, refusal } from "./http.js";
import { plan, untaggedPlan } from "./plan.js";
import { sourceRange, stampedStream } from "./stream.js";

/// Answers `req` on `res` with the download of `filePath`, as prepared in
/// `prepared`, stamped with `tag` (null: the file as it is), offered to
/// save as `name` (default: the file's own name). A tag that the plan
/// refuses is answered 400 before anything else is sent. Resolves when the
/// response has ended or the client has gone; rejects, with nothing sent,
/// when the file cannot be opened.
export async function respond(req, res, { prepared, tag = null, filePath, name = basename(filePath) }) {
  const refused = methodNotAllowed(req.method);
  if (refused) return finish(res, refused);
  let stamped;
  try {
    stamped = tag == null ? untaggedPlan(prepared) : plan(prepared, tag);
  } catch (error) {
    // Refusals are plain Errors with the program's message; anything else
    // is a fault of the caller's and theirs to see.
    if (error?.constructor !== Error) throw error;
    const { status, headers, text } = refusal(error.message);
    res.writeHead(status, headers);
    res.end(req.method === "HEAD" ? undefined : text);
    return;
  }
  return respondWithPlan(req, res, { plan: stamped, filePath, name });
}

/// respond() for a plan made already (a server may keep plans): answers
/// `req` on `res` with `plan`'s stamped bytes of `filePath`.
export async function respondWithPlan(req, res, { plan: stamped, filePath, name = basename(filePath) }) {
  const decided = answer(req.method, req.headers, stamped, { name });
  if (!decided.body) return finish(res, decided);
  const source = sourceRange(stamped, decided.start, decided.end);
  const file = source && (await open(filePath, "r"));
  const original = file && Readable.toWeb(file.createReadStream({ start: source.start, end: source.end }));
  res.writeHead(decided.status, decided.headers);
  const body = Readable.fromWeb(stampedStream(original, stamped, { start: decided.start, end: decided.end }));
  try {
    await pipeline(body, res);
  } catch {
    // The client went away, or the file ended early: the body is cut short,
    // which the client sees against Content-Length; the file is closed.
    res.destroy();
  }
}

function finish(res, { status, headers }) {
  res.writeHead(status, headers);
  res.end();
}
