// Preparing a file on disk in Node: only its first and last bytes are read,
// and its identity is what the file system says of it.

import { open } from 'node:fs/promises';

import { stampError } from './failure.js';
import { ready } from './plan.js';
import { prepareHandle } from './node_prepared.js';

await ready();

/**
 * Prepares the file at `path`, or the open FileHandle `path` (left open), as
 * fs.readFile takes either (options as prepare's; the name is the path, or
 * "file" for a handle, and the identity the file's device, inode, size and
 * times, unless given).
 */
export async function prepareFile(path, options = {}) {
  if (isFileHandle(path)) return prepareHandle(path, { ...options, name: options.name ?? 'file' });
  const name = options.name ?? String(path);
  let handle;
  try {
    handle = await open(path, 'r');
  } catch {
    throw stampError(`Cannot open file '${name}'`, 'PRODTAG_STAMP_READ_FAILED');
  }
  try {
    return await prepareHandle(handle, { ...options, name });
  } finally {
    await handle.close();
  }
}

function isFileHandle(path) {
  return typeof path?.fd === 'number' && typeof path.stat === 'function';
}
