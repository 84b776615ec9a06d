import type { PlanShape } from "./stream.js";

/** A Range header's meaning: one range (both ends included), the whole file, or unsatisfiable. */
export type RangeRequest = { status: 206; start: number; end: number } | { status: 200 } | { status: 416 };

/**
 * The single range of Range header `header` for a file of `length` bytes; `{status: 200}` (the whole file)
 * for no header, a malformed one or several ranges; `{status: 416}` for one that starts at or past the end.
 */
export function parseRange(header: string | null | undefined, length: number): RangeRequest;

/** Whether If-None-Match header `header` names `etag` or is `*` (weak comparison). */
export function noneMatch(header: string | null | undefined, etag: string): boolean;

/** Whether If-Range header `header` (absent, or exactly the strong `etag`) lets a range be served. */
export function rangeStillValid(header: string | null | undefined, etag: string): boolean;

/** A Content-Disposition value offering `name` as the saved file's name, safely quoted. */
export function contentDisposition(name: string): string;

/** What to answer: the status, the response headers, and the stamped bytes start..end if `body`. */
export interface Answer {
  status: 200 | 206 | 304 | 405 | 416;
  headers: Record<string, string>;
  start?: number;
  end?: number;
  body: boolean;
}

/**
 * The answer to `method` with request `headers` (a Headers, or an object of lower-case names as Node gives them)
 * for a download of `plan` saved as `name` (default "file"), with `lastModified` (a Date, or an HTTP date as an
 * origin gave it) as its Last-Modified, none when absent. An If-Range that is a date never keeps the range.
 */
export function answer(
  method: string,
  headers: Headers | Record<string, string | string[] | undefined>,
  plan: PlanShape,
  options?: { name?: string; lastModified?: Date | string },
): Answer;

/** The 400 answer to a tag that the plan refused with `message`: the message as plain text. */
export function refusal(message: string): { status: 400; headers: Record<string, string>; text: string };

/**
 * The answer to an error that prepare or plan raised, by its code: 400 with the message for
 * PRODTAG_STAMP_REFUSED, 503 with Retry-After for PRODTAG_STAMP_NO_MEMORY and PRODTAG_STAMP_READ_FAILED,
 * null for anything else.
 */
export function failureAnswer(error: unknown): { status: 400 | 503; headers: Record<string, string>; text: string } | null;

/** The 405 answer to a method other than GET and HEAD; null for those two. */
export function methodNotAllowed(method: string): Answer | null;
