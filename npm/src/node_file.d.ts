import type { PreparedFile, PrepareOptions, StampError } from './plan.js';

/**
 * Prepares the file at `path`, reading only its first and last bytes. The name in messages is the
 * path and the identity its device, inode, size and modification time, unless the options give them.
 * The WebAssembly is loaded when this module is imported. Rejects with a StampError: READ_FAILED for a
 * file that cannot be opened or read or is not a regular file, REFUSED for one that cannot be stamped.
 */
export declare function prepareFile(path: string | URL, options?: PrepareOptions): Promise<PreparedFile>;
