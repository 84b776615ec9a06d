// Preparing a file on disk in Node: only its first and last bytes are read,
// and its identity is what the file system says of it.

import { open } from 'node:fs/promises';

import { prepareFrom, ready } from './plan.js';

await ready();

/**
 * Prepares the file at `path` (options as prepare's; the name is the path and
 * the identity its size, modification time and inode unless given).
 */
export async function prepareFile(path, options = {}) {
  const name = options.name ?? String(path);
  let handle;
  try {
    handle = await open(path, 'r');
  } catch {
    throw new Error(`Cannot open file '${name}'`);
  }
  try {
    const facts = await handle.stat({ bigint: true });
    if (!facts.isFile()) throw new Error(`Cannot open file '${name}'`);
    const size = Number(facts.size);
    const read = async (offset, length) => {
      const bytes = new Uint8Array(length);
      let done = 0;
      while (done < length) {
        const { bytesRead } = await handle.read(bytes, done, length - done, offset + done);
        if (bytesRead === 0) throw new Error(`Cannot read file '${name}'`);
        done += bytesRead;
      }
      return bytes;
    };
    const identity = options.identity ?? `${facts.size}-${facts.mtimeNs}-${facts.ino}`;
    return await prepareFrom(read, size, { ...options, name, identity });
  } finally {
    await handle.close();
  }
}
