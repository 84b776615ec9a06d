// Stamped bytes from a plan and a stream of the original's bytes.
//
// A range of the stamped file is a run of segments, in order: stretches of
// the original (by their offsets in it) and bytes of the stamp's own. The
// original is read once, forwards, from the first stretch's start to the last
// one's end; the bytes between two stretches (those that the stamp patches)
// are read and dropped, so the original comes as one plain range request or
// one read of a file. Stretches are cut out of each incoming chunk as views:
// nothing is copied or kept from one chunk to the next.

/// The span of the original, {start, end} with both included, that the
/// stamped bytes start..end (both included) are made from; null when they
/// are all the stamp's own. Throws a RangeError for a range outside the file.
export function sourceRange(plan, start, end) {
  const stretches = segmentsOf(plan, start, end).filter((segment) => segment.bytes === undefined);
  if (stretches.length === 0) return null;
  return { start: stretches[0].from, end: stretches[stretches.length - 1].to - 1 };
}

/// The stamped bytes start..end (both included) as a list in order of
/// {bytes} (the stamp's own) and {start, end} (a span of the original, both
/// included), for a server that sends the original's spans itself (by a
/// range request or a file read each) rather than through stampedStream.
export function stampedSegments(plan, start, end) {
  return segmentsOf(plan, start, end).map((segment) =>
    segment.bytes === undefined ? { start: segment.from, end: segment.to - 1 } : { bytes: segment.bytes },
  );
}

/// A ReadableStream of exactly the stamped bytes start..end, made from
/// `original`, a ReadableStream of sourceRange(plan, start, end) (or null
/// when that is null). An original that ends early or gives more bytes than
/// that errors the stream.
export function stampedStream(original, plan, { start = 0, end = plan.length - 1 } = {}) {
  const segments = segmentsOf(plan, start, end);
  const source = sourceRange(plan, start, end);
  if (source === null) {
    if (original) original.cancel().catch(() => {});
    return ownBytesStream(segments);
  }
  if (!original) throw new TypeError("stampedStream: the range needs the original's bytes, and no stream was given");
  return original.pipeThrough(stamping(segments, source));
}

// The segments of start..end: {bytes} for the stamp's own, {from, to} (an
// end not included) for a stretch of the original.
function segmentsOf(plan, start, end) {
  if (!Number.isSafeInteger(start) || !Number.isSafeInteger(end) || start < 0 || end < start || end >= plan.length) {
    throw new RangeError(`the range ${start}-${end} is not within the stamped file (${plan.length} bytes)`);
  }
  const segments = [];
  let at = 0;
  for (const piece of plan.pieces) {
    if (piece.at !== at) throw new TypeError(`the plan's piece at ${piece.at} does not follow the one before it`);
    at += piece.length;
    const from = Math.max(start, piece.at);
    const to = Math.min(end + 1, piece.at + piece.length);
    if (from >= to) continue;
    if (piece.bytes !== undefined) {
      segments.push({ bytes: piece.bytes.subarray(from - piece.at, to - piece.at) });
    } else {
      const offset = piece.fileOffset - piece.at;
      const last = segments.findLast((segment) => segment.bytes === undefined);
      // Read forwards only: a plan that went back in the original could not
      // be streamed without keeping what it goes back to.
      if (last && last.to > from + offset) throw new TypeError("the plan reads the original out of order");
      segments.push({ from: from + offset, to: to + offset });
    }
  }
  if (at !== plan.length) throw new TypeError(`the plan's pieces cover ${at} bytes, not its length ${plan.length}`);
  return segments;
}

function ownBytesStream(segments) {
  let next = 0;
  return new ReadableStream({
    pull(controller) {
      if (next < segments.length) controller.enqueue(new Uint8Array(segments[next++].bytes));
      if (next === segments.length) controller.close();
    },
  });
}

// The transform over the original's chunks. `position` is the original's
// offset of the next incoming byte; the stamp's own bytes go out as soon as
// everything before them has.
function stamping(segments, source) {
  let position = source.start;
  let next = 0;
  const ownBytes = (controller) => {
    // A copy: whoever reads the stream may take its chunks' buffers, and the
    // plan's bytes serve every other download too.
    while (next < segments.length && segments[next].bytes !== undefined) controller.enqueue(new Uint8Array(segments[next++].bytes));
  };
  return new TransformStream({
    start: ownBytes,
    transform(chunk, controller) {
      let data = asBytes(chunk);
      while (data.length > 0) {
        const stretch = segments[next];
        if (stretch === undefined) {
          throw new Error(`the original gave more than the ${source.end - source.start + 1} bytes asked for`);
        }
        const skipped = Math.min(Math.max(stretch.from - position, 0), data.length);
        const taken = Math.min(stretch.to - position - skipped, data.length - skipped);
        if (taken > 0) controller.enqueue(data.subarray(skipped, skipped + taken));
        position += skipped + taken;
        data = data.subarray(skipped + taken);
        if (position === stretch.to) {
          next++;
          ownBytes(controller);
        }
      }
    },
    flush() {
      if (next < segments.length) {
        throw new Error(`the original ended after ${position - source.start} of the ${source.end - source.start + 1} bytes asked for`);
      }
    },
  });
}

function asBytes(chunk) {
  if (chunk instanceof Uint8Array) return chunk;
  if (chunk instanceof ArrayBuffer) return new Uint8Array(chunk);
  if (ArrayBuffer.isView(chunk)) return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  throw new TypeError("the original's chunks must be bytes");
}
