// Files on disk prepared in Node, and the check that an open file is still
// the one prepared: the same device, inode, size, modification and change
// time. A new installer renamed into place is another inode; one written
// over in place moves its change time, which no one can set back as touch -d
// sets the mtime (a build's copy may keep size and mtime). The check is made
// on the open handle,
// and the bytes are then read from that same handle, so a rename after the
// check cannot put other bytes under the plan.

import { stampError } from './failure.js';
import { prepareFrom, preparedFileOf } from './plan.js';

const identities = new WeakMap(); // a prepared file: the identity of the file on disk it was read from
const renewed = new WeakMap(); // a prepared file: {identity, prepared} of its file as prepared again since

function identityOf(facts) {
  return `${facts.dev}-${facts.ino}-${facts.size}-${facts.mtimeNs}-${facts.ctimeNs}`;
}

/**
 * Prepares the file open as `handle` (options as prepare's; the name is
 * required, the identity is the file's unless given).
 */
export async function prepareHandle(handle, options) {
  const { name } = options;
  const facts = await handle.stat({ bigint: true });
  if (!facts.isFile()) throw stampError(`Cannot open file '${name}'`, 'PRODTAG_STAMP_READ_FAILED');
  const read = async (offset, length) => {
    const bytes = new Uint8Array(length);
    let done = 0;
    while (done < length) {
      const { bytesRead } = await handle.read(bytes, done, length - done, offset + done);
      if (bytesRead === 0) throw stampError(`Cannot read file '${name}'`, 'PRODTAG_STAMP_READ_FAILED');
      done += bytesRead;
    }
    return bytes;
  };
  const identity = identityOf(facts);
  const prepared = await prepareFrom(read, Number(facts.size), { ...options, identity: options.identity ?? identity });
  identities.set(prepared, identity);
  return prepared;
}

/**
 * The preparation of the file open as `handle`: `prepared` when it is the
 * file prepareFile prepared, else that file prepared again from the handle
 * (once for each version it is found in). Rejects with prodtag-stamp's
 * message when the file is one it refuses.
 */
export async function preparationOf(handle, prepared) {
  const identity = identityOf(await handle.stat({ bigint: true }));
  if (identities.get(prepared) === identity) return prepared;
  let again = renewed.get(prepared);
  if (again?.identity !== identity) {
    again = { identity, prepared: prepareHandle(handle, { name: prepared.name }) };
    renewed.set(prepared, again);
    again.prepared.catch(() => renewed.get(prepared) === again && renewed.delete(prepared));
  }
  return again.prepared;
}

/**
 * Whether the file open as `handle` is the one that `plan` was made from:
 * its prepared file's identity when prepareFile prepared it, else its size,
 * all a plan made otherwise tells.
 */
export async function isFileOf(handle, plan) {
  const facts = await handle.stat({ bigint: true });
  const preparedFile = preparedFileOf(plan);
  const identity = preparedFile && identities.get(preparedFile);
  return identity ? identity === identityOf(facts) : facts.size === BigInt(plan.size);
}
