// Stamping planned in JavaScript: prepare a file from its first and last
// bytes once, then plan each tag's stamp as pieces to serve, the same bytes
// as `prodtag-stamp -o - FILE TAG` gives. The WebAssembly holds nothing
// between calls: a prepared file keeps its bytes here and hands them over to
// each plan.

import { sha256 } from './digest.js';
import { codeOf, stampError } from './failure.js';
import { stampingCode } from './wasm.js';

export { init, ready } from './wasm.js';
export { errorCodes } from './failure.js';

/** First reads from the start and the end that are enough for ordinary files. */
export const HEAD_BYTES = 64 * 1024;
export const END_BYTES = 64 * 1024;

/** Raised by prepare when the bytes given do not reach: how many it needs from each side. */
export class NeedMoreBytes extends Error {
  constructor(head, end) {
    super(`prodtag-stamp needs the file's first ${head} and last ${end} bytes`);
    this.name = 'NeedMoreBytes';
    this.head = head;
    this.end = end;
  }
}

const DONE = 0;
const FAILED = 1;

const utf8 = new TextEncoder();
const text = new TextDecoder();
const files = new WeakMap(); // a prepared file's own: its name and bytes
const sources = new WeakMap(); // a plan's prepared file

// A surrogate without its other half, which no UTF-8 can carry; split()
// keeps what it matched.
const loneSurrogate = /([\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff])/;

// The tag's UTF-8. TextEncoder would make a lone surrogate U+FFFD, and the
// stamp would then hold a character the caller never gave: it is handed
// over as the three bytes it would take if it were a character, which the
// stamping code refuses as ill-formed, as the program refuses them.
function tagBytes(tag) {
  if (!loneSurrogate.test(tag)) return utf8.encode(tag);
  const parts = tag.split(loneSurrogate).map((part, i) => {
    if (i % 2 === 0) return [...utf8.encode(part)];
    const unit = part.charCodeAt(0);
    return [0xe0 | (unit >> 12), 0x80 | ((unit >> 6) & 0x3f), 0x80 | (unit & 0x3f)];
  });
  return new Uint8Array(parts.flat());
}

// Calls the stamping code's `entry` with the file's bytes, its name and,
// for a plan, the tag; raises what it refused or lacked.
function call(entry, file, tag) {
  const code = stampingCode();
  const total = file.head.length + file.end.length + file.name.length + (tag ? tag.length : 0);
  const block = code._malloc(Math.max(total, 1));
  if (!block) throw stampError('Out of memory', 'PRODTAG_STAMP_NO_MEMORY');
  try {
    let at = block;
    const put = (bytes) => {
      code.HEAPU8.set(bytes, at);
      at += bytes.length;
      return [at - bytes.length, bytes.length];
    };
    const args = [...put(file.head), ...put(file.end), file.size, ...put(file.name), ...(tag ? put(tag) : [])];
    const status = code[entry](...args);
    if (status === DONE) return code;
    if (status === FAILED) {
      const read = (at, size) => text.decode(code.HEAPU8.subarray(at, at + size));
      const message = read(code._prodtag_wasm_message(), code._prodtag_wasm_message_size());
      throw stampError(message, codeOf(read(code._prodtag_wasm_kind(), code._prodtag_wasm_kind_size())));
    }
    throw new NeedMoreBytes(code._prodtag_wasm_need_head(), code._prodtag_wasm_need_end());
  } finally {
    code._free(block);
  }
}

function bytesOf(value, what) {
  if (!(value instanceof Uint8Array)) throw new TypeError(`prodtag-stamp: ${what} must be a Uint8Array`);
  return value;
}

function etag(...parts) {
  return `"${sha256(utf8.encode(JSON.stringify(parts)))}"`;
}

/**
 * Prepares the file of `size` bytes whose first bytes are `head` and last
 * bytes `end`. Raises NeedMoreBytes when they do not reach, or an Error with
 * prodtag-stamp's message for a file it refuses.
 */
export function prepare(head, end, size, options = {}) {
  bytesOf(head, 'head');
  bytesOf(end, 'end');
  if (!Number.isSafeInteger(size) || size < 0 || head.length > size || end.length > size)
    throw new RangeError('prodtag-stamp: size must be a whole number of bytes, no fewer than head and end hold');
  const name = options.name ?? 'file';
  // The whole file, given as either side, is all it needs.
  const whole = head.length === size || end.length === size;
  // Copies (a Buffer's slice() would be a view): the caller may reuse what it gave.
  const file = {
    name: utf8.encode(name),
    head: new Uint8Array(head.length === size ? head : whole ? end : head),
    end: whole ? new Uint8Array(0) : new Uint8Array(end),
    size,
  };
  call('_prodtag_wasm_prepare', file);
  const identity =
    options.identity ?? `sha256:${sha256(utf8.encode(`${size}\n`), file.head, whole ? file.head : file.end)}`;
  const prepared = Object.freeze({ size, name, identity: String(identity) });
  files.set(prepared, file);
  return prepared;
}

/**
 * Prepares a file of `size` bytes through `read(offset, length)`, which
 * resolves to a Uint8Array: the first and last bytes, then more as prepare asks.
 */
export async function prepareFrom(read, size, options = {}) {
  const name = options.name ?? 'file';
  const readExactly = async (offset, length) => {
    // An empty file's: no bytes, so no range to ask a reader for.
    if (length === 0) return new Uint8Array(0);
    const bytes = await read(offset, length);
    if (!(bytes instanceof Uint8Array) || bytes.length !== length) throw stampError(`Cannot read file '${name}'`, 'PRODTAG_STAMP_READ_FAILED');
    return bytes;
  };
  let headSize = Math.min(size, HEAD_BYTES);
  let endSize = Math.min(size, END_BYTES);
  for (;;) {
    let head;
    let end;
    if (headSize + endSize >= size) {
      head = end = await readExactly(0, size);
    } else {
      [head, end] = await Promise.all([readExactly(0, headSize), readExactly(size - endSize, endSize)]);
    }
    try {
      return prepare(head, end, size, options);
    } catch (error) {
      if (!(error instanceof NeedMoreBytes) || head.length === size) throw error;
      headSize = Math.max(headSize, error.head);
      endSize = Math.max(endSize, error.end);
    }
  }
}

function preparedFile(prepared) {
  const file = files.get(prepared);
  if (!file) throw new TypeError('prodtag-stamp: not a file that prepare() gave');
  return file;
}

/**
 * The stamp of `tag` into the prepared file: its length, ETag and pieces.
 * Raises an Error with prodtag-stamp's message for a tag it refuses.
 */
export function plan(prepared, tag) {
  const file = preparedFile(prepared);
  if (typeof tag !== 'string') throw new TypeError('prodtag-stamp: the tag must be a string');
  const code = call('_prodtag_wasm_plan', file, tagBytes(tag));
  const pieces = [];
  for (let i = 0, count = code._prodtag_wasm_piece_count(); i < count; i++) {
    const at = code._prodtag_wasm_piece_at(i);
    const length = code._prodtag_wasm_piece_length(i);
    if (code._prodtag_wasm_piece_from_file(i)) {
      pieces.push(Object.freeze({ at, length, fileOffset: code._prodtag_wasm_piece_file_offset(i) }));
    } else {
      const bytes = code._prodtag_wasm_piece_bytes(i);
      pieces.push(Object.freeze({ at, length, bytes: code.HEAPU8.slice(bytes, bytes + length) }));
    }
  }
  return planOf(prepared, {
    size: prepared.size,
    length: code._prodtag_wasm_length(),
    etag: etag(prepared.identity, tag),
    pieces: Object.freeze(pieces),
  });
}

/** The file as it is, in the shape of a plan: one piece, its ETag from the identity alone. */
export function untaggedPlan(prepared) {
  preparedFile(prepared);
  const pieces = prepared.size ? [Object.freeze({ at: 0, length: prepared.size, fileOffset: 0 })] : [];
  return planOf(prepared, {
    size: prepared.size,
    length: prepared.size,
    etag: etag(prepared.identity),
    pieces: Object.freeze(pieces),
  });
}

function planOf(prepared, shape) {
  const made = Object.freeze(shape);
  sources.set(made, prepared);
  return made;
}

/** The prepared file that plan or untaggedPlan made `plan` from; undefined for a plan made otherwise. */
export function preparedFileOf(plan) {
  return sources.get(plan);
}

/**
 * A copy of the original's bytes start..end (both included) from those that
 * prepare was given, or null where they were not among them: a server may
 * send them itself rather than ask for them again.
 */
export function preparedBytes(prepared, start, end) {
  const file = preparedFile(prepared);
  if (!Number.isSafeInteger(start) || !Number.isSafeInteger(end) || start < 0 || end < start || end >= prepared.size)
    throw new RangeError(`prodtag-stamp: the bytes ${start}-${end} are not within the file (${prepared.size} bytes)`);
  if (end < file.head.length) return file.head.slice(start, end + 1);
  const endAt = prepared.size - file.end.length;
  if (file.end.length > 0 && start >= endAt) return file.end.slice(start - endAt, end - endAt + 1);
  return null;
}
