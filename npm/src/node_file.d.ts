import type { FileHandle } from 'node:fs/promises';
import type { PreparedFile, PrepareOptions } from './plan.js';

/**
 * Prepares the file at `path`, or the open FileHandle `path` (left open), reading only its first and
 * last bytes. The name in messages is the path ("file" for a handle) and the identity the file's
 * device, inode, size and times, unless the options give them. The WebAssembly is loaded when this
 * module is imported.
 */
export declare function prepareFile(path: string | URL | FileHandle, options?: PrepareOptions): Promise<PreparedFile>;
