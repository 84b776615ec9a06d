// stampedStream and sourceRange over plans made by hand: every range of each
// plan, fed in chunks of many sizes, against the stamped bytes built
// directly from the pieces; originals that end early or give too much.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { sourceRange, stampedSegments, stampedStream } from "../../npm/src/stream.js";

const original = Uint8Array.from({ length: 300 }, (_, i) => (i * 7 + 3) & 0xff);
const own = (text) => new TextEncoder().encode(text);

// A signed file's shape: a 4-byte field patched in the middle, the rest of
// the file up to the old end of its signature, then a new end of the stamp's.
const signed = {
  size: 300, length: 310, etag: '"signed"',
  pieces: [
    { at: 0, length: 100, fileOffset: 0 },
    { at: 100, length: 4, bytes: own("SUM!") },
    { at: 104, length: 176, fileOffset: 104 },
    { at: 280, length: 30, bytes: own("\x1aprodtag-stamp\x1aPROD a tag 1234") },
  ],
};
// Two patched stretches, one at the very start, and a tail straight after the last stretch.
const patched = {
  size: 300, length: 300, etag: '"patched"',
  pieces: [
    { at: 0, length: 2, bytes: own("MZ") },
    { at: 2, length: 58, fileOffset: 2 },
    { at: 60, length: 4, bytes: own("abcd") },
    { at: 64, length: 200, fileOffset: 64 },
    { at: 264, length: 36, bytes: own("x".repeat(36)) },
  ],
};
const tailOnly = { size: 300, length: 120, etag: '"tail"', pieces: [{ at: 0, length: 120, bytes: own("PROD".padEnd(120, "t")) }] };
const untagged = { size: 300, length: 300, etag: '"untagged"', pieces: [{ at: 0, length: 300, fileOffset: 0 }] };
const plans = { signed, patched, tailOnly, untagged };

function stampedBytes(plan) {
  const out = new Uint8Array(plan.length);
  for (const piece of plan.pieces) {
    out.set(piece.bytes ?? original.subarray(piece.fileOffset, piece.fileOffset + piece.length), piece.at);
  }
  return out;
}

// The original's bytes first..last as a stream of chunks of the given sizes, in turn.
function chunked(bytes, sizes) {
  let at = 0;
  let turn = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      const size = sizes[turn++ % sizes.length];
      controller.enqueue(bytes.slice(at, at + size));
      at += size;
    },
  });
}

async function collect(stream) {
  const parts = [];
  for await (const chunk of stream) parts.push(chunk);
  return Buffer.concat(parts);
}

function stamp(plan, start, end, sizes, mangle = (bytes) => bytes) {
  const source = sourceRange(plan, start, end);
  const input = source && chunked(mangle(original.subarray(source.start, source.end + 1)), sizes);
  return collect(stampedStream(input, plan, { start, end }));
}

describe("stampedStream", () => {
  const chunkings = [[1], [3, 5, 7], [64], [4096], [2, 1000, 1]];
  for (const [name, plan] of Object.entries(plans)) {
    it(`gives every range of the ${name} plan in any chunking`, async () => {
      const want = stampedBytes(plan);
      const points = [0, 1, 2, 59, 60, 63, 64, 99, 100, 101, 103, 104, 119, 263, 264, 279, 280, 281, 299, 309]
        .filter((p) => p < plan.length);
      for (const sizes of chunkings) {
        for (const start of points) {
          for (const end of points.filter((p) => p >= start)) {
            const got = await stamp(plan, start, end, sizes);
            assert.deepEqual(got, Buffer.from(want.subarray(start, end + 1)), `${start}-${end} in chunks of ${sizes}`);
          }
        }
      }
    });
  }

  it("gives the stamp's own bytes as copies, a Buffer's too: a reader that writes over its chunks changes no plan", async () => {
    const buffered = { ...signed, pieces: signed.pieces.map((piece) => (piece.bytes ? { ...piece, bytes: Buffer.from(piece.bytes) } : piece)) };
    for (const from of [chunked(original.subarray(0, 280), [17]), null]) {
      for await (const chunk of stampedStream(from, buffered, { start: from ? 0 : 280 })) chunk.fill(0);
    }
    assert.deepEqual(buffered.pieces, signed.pieces.map((piece) => (piece.bytes ? { ...piece, bytes: Buffer.from(piece.bytes) } : piece)));
  });

  it("gives the whole file by default", async () => {
    const source = sourceRange(signed, 0, signed.length - 1);
    assert.deepEqual(source, { start: 0, end: 279 });
    const got = await collect(stampedStream(chunked(original.subarray(0, 280), [17]), signed));
    assert.deepEqual(got, Buffer.from(stampedBytes(signed)));
  });

  it("asks for the original's bytes under the range only, patched ones between stretches included", () => {
    assert.deepEqual(sourceRange(signed, 10, 20), { start: 10, end: 20 });
    assert.deepEqual(sourceRange(signed, 50, 150), { start: 50, end: 150 });
    assert.equal(sourceRange(signed, 100, 103), null);
    assert.equal(sourceRange(signed, 285, 309), null);
    assert.deepEqual(sourceRange(signed, 101, 290), { start: 104, end: 279 });
    assert.equal(sourceRange(tailOnly, 0, 119), null);
  });

  it("errors the stream when the original ends early or gives too much", async () => {
    const cases = [
      ["one byte short", (bytes) => bytes.subarray(0, bytes.length - 1), /ended after/],
      ["empty", () => new Uint8Array(0), /ended after 0 of/],
      ["one byte more", (bytes) => Buffer.concat([bytes, Buffer.from([0])]), /more than the/],
      ["a whole chunk more", (bytes) => Buffer.concat([bytes, Buffer.alloc(5000)]), /more than the/],
    ];
    for (const [what, mangle, message] of cases) {
      for (const [start, end] of [[0, 309], [50, 150], [0, 99], [200, 309]]) {
        await assert.rejects(stamp(signed, start, end, [7], mangle), message, `${what}, ${start}-${end}`);
      }
    }
  });

  it("refuses a range outside the file, and a stretch without its original", () => {
    for (const [start, end] of [[-1, 5], [5, 4], [0, 310], [310, 310], [1.5, 9], [0, NaN]]) {
      assert.throws(() => stampedStream(null, signed, { start, end }), RangeError, `${start}-${end}`);
      assert.throws(() => sourceRange(signed, start, end), RangeError, `${start}-${end}`);
    }
    assert.throws(() => stampedStream(null, signed, { start: 0, end: 9 }), TypeError);
  });

  it("refuses plans whose pieces do not make the file in order", () => {
    const broken = [
      { ...untagged, pieces: [{ at: 0, length: 200, fileOffset: 0 }] },
      { ...untagged, pieces: [{ at: 0, length: 200, fileOffset: 0 }, { at: 201, length: 99, fileOffset: 201 }] },
      { ...untagged, pieces: [{ at: 0, length: 150, fileOffset: 150 }, { at: 150, length: 150, fileOffset: 0 }] },
    ];
    for (const plan of broken) assert.throws(() => sourceRange(plan, 0, 299), TypeError);
  });

  it("cancels the original when the reader cancels", async () => {
    let cancelled = null;
    const input = new ReadableStream({
      pull(controller) { controller.enqueue(new Uint8Array(16)); },
      cancel(reason) { cancelled = reason; },
    }, { highWaterMark: 0 });
    const reader = stampedStream(input, untagged).getReader();
    await reader.read();
    await reader.cancel("gone");
    await new Promise((resolve) => setTimeout(resolve, 10));
    assert.equal(cancelled, "gone");
  });

  it("pulls no further chunk of the original while the last is unread", async () => {
    let pulls = 0;
    const input = new ReadableStream({
      pull(controller) { pulls++; controller.enqueue(new Uint8Array(10)); },
    }, { highWaterMark: 0 });
    const reader = stampedStream(input, untagged).getReader();
    await reader.read();
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.ok(pulls <= 2, `${pulls} chunks pulled for one read`);
    await reader.cancel();
  });
});

describe("stampedSegments", () => {
  it("lists the stamp's own bytes and the original's spans, together the stamped bytes", () => {
    for (const plan of Object.values(plans)) {
      const want = stampedBytes(plan);
      for (const [start, end] of [[0, plan.length - 1], [1, 2], [50, 110], [99, 104], [plan.length - 3, plan.length - 1]]) {
        const parts = stampedSegments(plan, start, end).map((segment) =>
          segment.bytes ?? original.subarray(segment.start, segment.end + 1));
        assert.deepEqual(Buffer.concat(parts), Buffer.from(want.subarray(start, end + 1)), `${start}-${end}`);
      }
    }
    assert.deepEqual(stampedSegments(signed, 98, 105), [{ start: 98, end: 99 }, { bytes: own("SUM!") }, { start: 104, end: 105 }]);
    assert.throws(() => stampedSegments(signed, 0, 310), RangeError);
  });
});
