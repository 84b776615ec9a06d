import type { FileHandle } from "node:fs/promises";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { PreparedFile } from "./plan.js";
import type { PlanShape } from "./stream.js";

/**
 * Answers `req` on `res` with the download of `filePath` (prepared as `prepared`) stamped with `tag`, or the file
 * as it is when `tag` is null: GET and HEAD, Range, If-None-Match and If-Range, ETag and Last-Modified (the file's
 * mtime); 405 for other methods; 400, before anything else, for a tag that the plan refuses. `name` (default: the
 * file's own name) is offered as the name to save. `file`, an open FileHandle of the file (left open), is read
 * instead of opening `filePath`. The file is opened first, and when it is no longer the one prepareFile prepared
 * (its device, inode, size, mtime or ctime differ: replaced by rename, or written over) it is prepared again from
 * the open file, once for each version; every byte sent is read from that open file. Resolves when the response
 * has ended or the client has gone; rejects, with nothing sent, when the file cannot be opened or, changed, cannot
 * be stamped.
 */
export function respond(
  req: IncomingMessage,
  res: ServerResponse,
  options: { prepared: PreparedFile; tag?: string | null; name?: string } & FileToSend,
): Promise<void>;

/**
 * respond() with a plan made already; 503, with no byte of the file, when the file is no longer the one the plan
 * was made from (by its device, inode, size and times when prepareFile prepared it, else by its size).
 */
export function respondWithPlan(
  req: IncomingMessage,
  res: ServerResponse,
  options: { plan: PlanShape; name?: string } & FileToSend,
): Promise<void>;

/** The file to send: its path, or a FileHandle open on it (then `name` is "file" unless given). */
export type FileToSend = { filePath: string; file?: FileHandle } | { filePath?: string; file: FileHandle };
