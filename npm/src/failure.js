// The Errors that prodtag-stamp raises: the program's message, and a `code`
// that says what kind of failure it is, for a caller to decide on.

/**
 * The codes, indexed by the number the stamping code gives each kind; the
 * C library's codes have the same names.
 */
export const errorCodes = Object.freeze([
  'PRODTAG_STAMP_REFUSED', // the file, or the tag for this file, cannot be stamped
  'PRODTAG_STAMP_BAD_ARGUMENT',
  'PRODTAG_STAMP_READ_FAILED', // the file could not be opened or read
  'PRODTAG_STAMP_WRITE_FAILED',
  'PRODTAG_STAMP_OUT_OF_RANGE',
  'PRODTAG_STAMP_NO_MEMORY',
]);

/** An Error with prodtag-stamp's `message` and `code`, one of errorCodes. */
export function stampError(message, code) {
  const error = new Error(message);
  error.code = code;
  return error;
}
