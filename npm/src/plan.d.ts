/** The `code` of an Error that prodtag-stamp raises: its kind, by the C library's names. */
export type ErrorCode =
  | "PRODTAG_STAMP_REFUSED" // the file, or the tag for it, cannot be stamped
  | "PRODTAG_STAMP_BAD_ARGUMENT"
  | "PRODTAG_STAMP_READ_FAILED" // the file cannot be opened or read
  | "PRODTAG_STAMP_WRITE_FAILED"
  | "PRODTAG_STAMP_OUT_OF_RANGE"
  | "PRODTAG_STAMP_NO_MEMORY";

/** A failure: the message prodtag-stamp prints after "Error: ", and its kind. */
export interface StampError extends Error {
  readonly code: ErrorCode;
}

/** Every ErrorCode; of them prepare, plan and prepareFile raise REFUSED, READ_FAILED and NO_MEMORY. */
export declare const errorCodes: readonly ErrorCode[];

/** First reads from the start and the end that are enough for ordinary files. */
export declare const HEAD_BYTES: number;
export declare const END_BYTES: number;

/**
 * Thrown by prepare when the bytes given do not reach: how many of the file's first (head) and last
 * (end) bytes it needs in all, never fewer than were given. Both are the file's size when it needs the
 * whole file (a PE CheckSum that cannot be right is summed anew over the stamped file).
 */
export declare class NeedMoreBytes extends Error {
  constructor(head: number, end: number);
  readonly head: number;
  readonly end: number;
}

export interface PrepareOptions {
  /** What identifies the file's content for ETags; by default a digest of the bytes prepare saw. */
  identity?: string;
  /** The file's name in messages; "file" by default. */
  name?: string;
}

/** A file prepared for stamping; only prepare and prepareFrom make them. */
export interface PreparedFile {
  readonly size: number;
  readonly name: string;
  readonly identity: string;
}

/** Bytes of the original, from fileOffset on. */
export interface FilePiece {
  readonly at: number;
  readonly length: number;
  readonly fileOffset: number;
}

/** The stamp's own bytes. */
export interface BytesPiece {
  readonly at: number;
  readonly length: number;
  readonly bytes: Uint8Array;
}

export type Piece = FilePiece | BytesPiece;

export interface Plan {
  /** The original file's size in bytes. */
  readonly size: number;
  /** The stamped file's length in bytes. */
  readonly length: number;
  /** A strong ETag with its quotes, from the file's identity and the tag. */
  readonly etag: string;
  /** In order, following one another, covering [0, length) exactly. */
  readonly pieces: readonly Piece[];
}

/** Loads the WebAssembly in Node from the package's .wasm file. */
export declare function ready(): Promise<void>;

/** Loads the WebAssembly from a compiled module (a Worker's import) or the .wasm file's bytes. */
export declare function init(wasm: WebAssembly.Module | BufferSource): Promise<void>;

/**
 * Prepares the file of `size` bytes whose first bytes are `head` and last bytes `end`.
 * Throws NeedMoreBytes when they do not reach; a StampError for a file it refuses.
 */
export declare function prepare(head: Uint8Array, end: Uint8Array, size: number, options?: PrepareOptions): PreparedFile;

/** Prepares a file through `read`, reading HEAD_BYTES and END_BYTES, then more as prepare asks. */
export declare function prepareFrom(
  read: (offset: number, length: number) => Promise<Uint8Array>,
  size: number,
  options?: PrepareOptions,
): Promise<PreparedFile>;

/** The stamp of `tag`; throws a StampError for a tag it refuses. */
export declare function plan(prepared: PreparedFile, tag: string): Plan;

/** The file as it is, as one piece, its ETag from the identity alone. */
export declare function untaggedPlan(prepared: PreparedFile): Plan;

/** The prepared file that plan or untaggedPlan made `plan` from; undefined for a plan made otherwise. */
export declare function preparedFileOf(plan: Plan): PreparedFile | undefined;


/**
 * A copy of the original's bytes start..end (both included) from those that prepare was given, or null where they
 * were not among them. Throws a RangeError for bytes outside the file.
 */
export declare function preparedBytes(prepared: PreparedFile, start: number, end: number): Uint8Array | null;
