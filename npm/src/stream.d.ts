/** What the streaming and HTTP code read of a plan (plan() and untaggedPlan() give one). */
export interface PlanShape {
  readonly size: number;
  readonly length: number;
  readonly etag: string;
  readonly pieces: ReadonlyArray<
    | { readonly at: number; readonly length: number; readonly fileOffset: number }
    | { readonly at: number; readonly length: number; readonly bytes: Uint8Array }
  >;
}

/** The original's bytes, both ends included, that a range of the stamped file needs. */
export interface SourceRange {
  start: number;
  end: number;
}

/**
 * The span of the original that the stamped bytes `start`..`end` (both included) are made from,
 * or null when they are all the stamp's own. Throws a RangeError for a range outside the stamped file.
 */
export function sourceRange(plan: PlanShape, start: number, end: number): SourceRange | null;

/**
 * A stream of exactly the stamped bytes `start`..`end` (both included; by default the whole file), made from
 * `original`: the original's bytes of `sourceRange(plan, start, end)`, or null when that is null.
 * It holds no more than one incoming chunk; an original that ends early or gives more bytes errors it.
 */
export function stampedStream(
  original: ReadableStream<Uint8Array> | null,
  plan: PlanShape,
  range?: { start?: number; end?: number },
): ReadableStream<Uint8Array>;

/**
 * The stamped bytes `start`..`end` (both included) as a list in order: the stamp's own bytes, and spans of the
 * original (both ends included), for a server that sends the spans itself. Throws a RangeError for a range outside.
 */
export function stampedSegments(
  plan: PlanShape,
  start: number,
  end: number,
): Array<{ bytes: Uint8Array } | { start: number; end: number }>;
