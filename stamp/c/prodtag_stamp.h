/* libprodtag-stamp: prodtag-stamp's stamping plan behind a C interface.
 *
 * A file is prepared once, from a descriptor or from its bytes; each tag is
 * then planned for it. A plan states the stamped file's length and how it is
 * made: pieces in order, each either bytes that come unchanged from the
 * prepared file or bytes of the stamp's own. Any range of the stamped file can
 * be written to a descriptor from a plan, or read into a buffer, the same
 * bytes as that slice of `prodtag-stamp -o - FILE TAG`.
 *
 * Every call that can fail returns one of the PRODTAG_STAMP_ codes and, when
 * `message` is not NULL and `message_size` is not 0, writes the failure's
 * text there, NUL-terminated and cut to fit: the text that prodtag-stamp
 * prints after "Error: " (an empty string on success). The code is the
 * failure's kind, which never depends on the text.
 *
 * There is no state outside the objects: separate files and plans may be used
 * from separate threads at once, and one file and its plans may be read (planned
 * for, written from) by several threads at once, but not freed while in use.
 * Everything the library allocates is released by prodtag_stamp_file_free or
 * prodtag_stamp_plan_free. */
#ifndef PRODTAG_STAMP_H
#define PRODTAG_STAMP_H

#include <stddef.h>
#include <stdint.h>

#if defined(PRODTAG_STAMP_BUILDING) && defined(__GNUC__)
#define PRODTAG_STAMP_API __attribute__((visibility("default")))
#else
#define PRODTAG_STAMP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A prepared file: what stamping it needs, whatever the tag. */
typedef struct prodtag_stamp_file prodtag_stamp_file;

/* The stamp of one tag into one prepared file. */
typedef struct prodtag_stamp_plan prodtag_stamp_plan;

/* One stretch of the stamped file, from position `at`, `length` bytes long.
 * With `from_file` set, its bytes are the prepared file's from `file_offset`
 * on and `bytes` is NULL; otherwise `bytes` points at them (owned by the plan,
 * valid as long as it is). */
typedef struct prodtag_stamp_piece {
  uint64_t at;
  uint64_t length;
  int from_file;
  uint64_t file_offset;
  const unsigned char *bytes;
} prodtag_stamp_piece;

enum {
  PRODTAG_STAMP_OK = 0,
  PRODTAG_STAMP_REFUSED = 1,      /* the file, the tag for this file, or a name not UTF-8, cannot be stamped */
  PRODTAG_STAMP_READ_FAILED = 2,  /* the file could not be opened or read, or was changed */
  PRODTAG_STAMP_WRITE_FAILED = 3, /* the output descriptor could not be written */
  PRODTAG_STAMP_OUT_OF_RANGE = 4, /* the range begins past the stamped file's end */
  PRODTAG_STAMP_NO_MEMORY = 5,
  PRODTAG_STAMP_BAD_ARGUMENT = 6 /* a NULL where an object is needed, an index or range that cannot be */
};

/* What kind of file a prepared file is; the names follow prodtag-stamp
 * --json's "kind". */
enum {
  PRODTAG_STAMP_KIND_PLAIN = 0,          /* "plain": not a PE file */
  PRODTAG_STAMP_KIND_UNSIGNED_PE = 1,    /* "unsigned-pe": a PE file without a signature */
  PRODTAG_STAMP_KIND_SIGNED = 2,         /* "signed": a signed PE file whose signature ends it */
  PRODTAG_STAMP_KIND_SIGNED_APPENDED = 3 /* "signed-appended": data after its signature, which prepare refuses */
};

/* Where the tag that a file holds sits; the names follow --json's "where". */
enum {
  PRODTAG_STAMP_WHERE_NONE = 0,           /* "none": no tag */
  PRODTAG_STAMP_WHERE_SIGNATURE = 1,      /* "signature": in the signature's tag attribute */
  PRODTAG_STAMP_WHERE_STAMP = 2,          /* "stamp": a stamp at the end of a file without a signature */
  PRODTAG_STAMP_WHERE_APPENDED = 3,       /* "appended": what prodtag reads, put there by other means */
  PRODTAG_STAMP_WHERE_UNDER_SIGNATURE = 4 /* "under-signature": a stamp made before the file was signed */
};

/* What a prepared file holds, as prodtag-stamp --show --json says it. `tag`
 * points at the tag's `tag_size` bytes, as prodtag writes them without the
 * line end (not NUL-terminated; any bytes, for a tag put there by other
 * means); NULL and 0 when `where` is NONE. `last` is 1 when the tag ends the
 * file, where prodtag reads, else 0. `error` is the message prodtag fails
 * with on the tag it reads (NUL-terminated), NULL when it does not fail.
 * Both pointers are owned by the file and valid as long as it is. */
typedef struct prodtag_stamp_contents {
  int kind;
  int where;
  int last;
  const unsigned char *tag;
  size_t tag_size;
  const char *error;
} prodtag_stamp_contents;

/* Prepares the regular file open on `fd`, called `name` in messages. The
 * library keeps a duplicate of `fd` (closed by prodtag_stamp_file_free) and
 * reads it with pread only, at no shared position; a descriptor that cannot
 * be duplicated, or is not of a regular file, is PRODTAG_STAMP_READ_FAILED,
 * "Cannot open file 'NAME'". Its plans hold for the file as it is now:
 * prodtag_stamp_write_range and prodtag_stamp_read_range check first that it
 * has not changed since (the same device, inode, size, modification time,
 * mode and owner, by fstat of the duplicate) and fail with
 * PRODTAG_STAMP_READ_FAILED, "File 'NAME' changed since it was prepared", if
 * it has; prepare it again then. A file written over in place within the
 * same tick of the file system's clock, to the same size, cannot be told
 * apart. A file replaced by rename is not a change: the duplicate still
 * reads the file prepared. */
PRODTAG_STAMP_API int prodtag_stamp_prepare_fd(int fd, const char *name, prodtag_stamp_file **file, char *message,
                                               size_t message_size);

/* Prepares a file from all its `size` bytes, which are copied.
 *
 * Both refuse what no tag can be stamped into: a damaged PE file, a
 * signature that stamping cannot take, a signed file with data after its
 * signature (so no prepared file is of the kind SIGNED_APPENDED, which
 * prodtag-stamp --show --json names). */
PRODTAG_STAMP_API int prodtag_stamp_prepare_bytes(const void *bytes, size_t size, const char *name,
                                                  prodtag_stamp_file **file, char *message, size_t message_size);

/* Frees a prepared file (NULL is nothing); its plans must be freed first. */
PRODTAG_STAMP_API void prodtag_stamp_file_free(prodtag_stamp_file *file);

/* Fills `contents` with what `file` holds: its kind, and the tag that prodtag
 * reads from it, or the one that a later signing step left where prodtag no
 * longer reads it. PRODTAG_STAMP_REFUSED for a tag attribute in a form that
 * stamping does not write, with the program's message. */
PRODTAG_STAMP_API int prodtag_stamp_show(const prodtag_stamp_file *file, prodtag_stamp_contents *contents,
                                         char *message, size_t message_size);

/* Plans the stamp of the `tag_size` bytes at `tag` (UTF-8, beginning with
 * PROD, no NUL needed) into `file`, which must outlive the plan. */
PRODTAG_STAMP_API int prodtag_stamp_plan_create(const prodtag_stamp_file *file, const char *tag, size_t tag_size,
                                                prodtag_stamp_plan **plan, char *message, size_t message_size);

/* Frees a plan (NULL is nothing). */
PRODTAG_STAMP_API void prodtag_stamp_plan_free(prodtag_stamp_plan *plan);

/* The stamped file's length in bytes. */
PRODTAG_STAMP_API uint64_t prodtag_stamp_length(const prodtag_stamp_plan *plan);

/* How many pieces make the stamped file; they follow one another and cover
 * its length exactly. */
PRODTAG_STAMP_API size_t prodtag_stamp_piece_count(const prodtag_stamp_plan *plan);

/* Fills `piece` with the plan's piece number `index` (from 0). */
PRODTAG_STAMP_API int prodtag_stamp_get_piece(const prodtag_stamp_plan *plan, size_t index, prodtag_stamp_piece *piece);

/* Writes the stamped file's bytes from position `first` to `last`, both
 * included, to `out_fd` at its position (the kernel copies the bytes from a
 * file prepared from a descriptor where it can). A `last` past the end is the
 * end (UINT64_MAX: to the end); a `first` past the end is
 * PRODTAG_STAMP_OUT_OF_RANGE. Messages call the output '-'.
 *
 * The call returns when the range is written or has failed. A non-blocking
 * `out_fd` that is full is waited for, as long as it takes when it is not a
 * socket with a send timeout. A socket's send timeout (SO_SNDTIMEO) bounds
 * the call the way it bounds a send: when the socket takes nothing for that
 * long, blocking or not, the call fails with PRODTAG_STAMP_WRITE_FAILED. That
 * is how a server drops a client that stalls; a binding whose sockets keep a
 * timeout of their own (Python's settimeout) sets SO_SNDTIMEO from it for
 * the call. A pipe without a reader, or a socket whose peer has gone, is
 * PRODTAG_STAMP_WRITE_FAILED too, never SIGPIPE, whatever the caller's
 * disposition of it: SIGPIPE is blocked in the calling thread for the call
 * and the one that its own write left pending is taken (one pending before
 * the call stays pending); the caller's signal mask and dispositions are
 * left as they were. */
PRODTAG_STAMP_API int prodtag_stamp_write_range(const prodtag_stamp_plan *plan, uint64_t first, uint64_t last,
                                                int out_fd, char *message, size_t message_size);

/* Fills `buffer` with the stamped file's bytes from position `first` on, up
 * to `size` of them: fewer only where the stamped file ends, `*got` saying
 * how many (0 on failure, and for a `size` of 0). For a server or a binding
 * that has no descriptor to write to; the same bytes as write_range writes.
 * A `first` past the end is PRODTAG_STAMP_OUT_OF_RANGE; a prepared file that
 * changed, or cannot be read, PRODTAG_STAMP_READ_FAILED, with the messages
 * of prodtag_stamp_write_range. `buffer` may be NULL when `size` is 0. */
PRODTAG_STAMP_API int prodtag_stamp_read_range(const prodtag_stamp_plan *plan, uint64_t first, void *buffer,
                                               size_t size, size_t *got, char *message, size_t message_size);

/* The library's version, as prodtag-stamp --version gives it. */
PRODTAG_STAMP_API const char *prodtag_stamp_version(void);

#ifdef __cplusplus
}
#endif

#endif
