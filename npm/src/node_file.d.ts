import type { FileHandle } from 'node:fs/promises';
import type { PreparedFile, PrepareOptions, StampError } from './plan.js';

/**
 * Prepares the file at `path`, or the open FileHandle `path` (left open), reading only its first and
 * last bytes. The name in messages is the path ("file" for a handle) and the identity the file's
 * device, inode, size and times, unless the options give them. The WebAssembly is loaded when this
 * module is imported. Rejects with a StampError: READ_FAILED for a file that cannot be opened or read
 * or is not a regular file, REFUSED for one that cannot be stamped.
 */
export declare function prepareFile(path: string | URL | FileHandle, options?: PrepareOptions): Promise<PreparedFile>;
