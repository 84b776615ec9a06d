// The Errors that prodtag-stamp raises: the program's message, and a `code`
// that says what kind of failure it is, for a caller to decide on.

// The code of each kind of failure, by the name the stamping code gives it;
// the C library's codes have the same names.
const codes = {
  refused: 'PRODTAG_STAMP_REFUSED', // the file, or the tag for this file, cannot be stamped
  usage: 'PRODTAG_STAMP_BAD_ARGUMENT',
  read: 'PRODTAG_STAMP_READ_FAILED', // the file could not be opened or read
  write: 'PRODTAG_STAMP_WRITE_FAILED',
  'out of range': 'PRODTAG_STAMP_OUT_OF_RANGE',
  'out of memory': 'PRODTAG_STAMP_NO_MEMORY',
};

/** Every code an Error of prodtag-stamp's may have. */
export const errorCodes = Object.freeze(Object.values(codes));

/** The code of the failure of `kind`, as the stamping code names it. */
export function codeOf(kind) {
  const code = codes[kind];
  if (!code) throw new TypeError(`prodtag-stamp: a failure of an unknown kind, ${kind}`);
  return code;
}

/** An Error with prodtag-stamp's `message` and `code`, one of errorCodes. */
export function stampError(message, code) {
  const error = new Error(message);
  error.code = code;
  return error;
}
