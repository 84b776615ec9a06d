import type { PreparedFile, PrepareOptions } from './plan.js';

/**
 * Prepares the file at `path`, reading only its first and last bytes. The name in messages is the
 * path and the identity its device, inode, size and modification time, unless the options give them.
 * The WebAssembly is loaded when this module is imported.
 */
export declare function prepareFile(path: string | URL, options?: PrepareOptions): Promise<PreparedFile>;
