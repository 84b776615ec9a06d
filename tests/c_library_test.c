/* libprodtag-stamp against prodtag-stamp itself: for each file and tag of a
 * table, the plan's length, pieces and ranges give exactly the program's
 * stamped bytes, written to a descriptor or read into a buffer, prepared from
 * a descriptor and from bytes alike; each refusal gives the program's own
 * message; what each kind of file holds is what the program's --show says;
 * plans used by several threads at once give the program's bytes too.
 *   c_library_test STAMPER FOLDER   (FOLDER holds the files the table names) */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "prodtag_stamp.h"
#include "c_checks.h"

/* The path of the program every expected result comes from, set once by main before any check.
   run_stamper hands it to execv, which does not search PATH, so a bare command name would not be
   found there. */
static const char *stamper;

/* Bytes on the heap with their count, passed by value. Whoever receives one from a function here
   frees `bytes`. NULL means the file could not be opened, which is not the same as an empty file. */
typedef struct {
  char *bytes;
  size_t size;
} buffer;

/* Measures the file by seeking to its end, so it suits regular files and not pipes. */
static buffer read_all(const char *path) {
  buffer b = {NULL, 0};
  FILE *f = fopen(path, "rb");
  long size;
  if (!f) return b;
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fseek(f, 0, SEEK_SET);
  /* The extra byte keeps the request above zero: an empty file then gives a pointer with size 0,
     and only a failed open gives NULL. */
  b.bytes = malloc((size_t)size + 1);
  b.size = fread(b.bytes, 1, (size_t)size, f);
  fclose(f);
  return b;
}

/* Runs the stamper with ARGS; its standard error (one line, without "Error: "
 * and the line end) in `error`. Its status. */
static int run_stamper(const char *const *args, char *error, size_t error_size) {
  /* The name holds the process id and no thread id, so two calls at once would share the file. For
     this reason only the main thread may call run_stamper; the workers of threads() never do. */
  char err_path[4200];
  /* Room for the program's name, 14 arguments and the closing NULL; the longest list in use has 6
     arguments. */
  const char *argv[16];
  int n = 0, status = -1;
  pid_t pid;
  snprintf(err_path, sizeof err_path, "%s/stderr.%ld", folder, (long)getpid());
  argv[n++] = stamper;
  while (*args) argv[n++] = *args++;
  argv[n] = NULL;
  pid = fork();
  /* The child leaves by execv or _exit, never by exit, which would flush its copy of the parent's
     unwritten stdout and print that text twice. A failed execv gives 127, which is neither the 0
     nor the 1 that callers look for. */
  if (pid == 0) {
    int fd = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    execv(stamper, (char *const *)argv);
    _exit(127);
  }
  /* The child must have ended before its error file is read, or the line could be incomplete. */
  waitpid(pid, &status, 0);
  if (error) {
    buffer text = read_all(err_path);
    const char *line = text.bytes ? text.bytes : "";
    size_t length = text.size;
    /* "Error: bad\r\n" has 12 bytes: the prefix takes 7 and leaves 5, and the loop below drops the
       line end to leave "bad". The library's messages carry neither, so the two can then be
       compared whole. */
    if (length >= 7 && memcmp(line, "Error: ", 7) == 0) line += 7, length -= 7;
    while (length && (line[length - 1] == '\n' || line[length - 1] == '\r')) length--;
    /* Keeps one byte for the NUL, so `error_size` must be at least 1 whenever `error` is given. */
    if (length >= error_size) length = error_size - 1;
    memcpy(error, line, length);
    error[length] = '\0';
    free(text.bytes);
  }
  /* A child ended by a signal gives -1, so a crash is never mistaken for a refusal with status 1. */
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The program's stamp of TAG into FILE, whole. */
static buffer program_stamp(const char *file, const char *tag) {
  char out[4200], error[512];
  const char *args[5];
  buffer b = {NULL, 0};
  snprintf(out, sizeof out, "%s/expected.%lu", folder, (unsigned long)pthread_self());
  args[0] = "-o", args[1] = out, args[2] = file, args[3] = tag, args[4] = NULL;
  /* A refusal is counted here and leaves `bytes` NULL with size 0. table() then skips its
     comparisons, and a worker of threads() fails on the length. */
  if (run_stamper(args, error, sizeof error) != 0) {
    printf("FAIL the program refused %s %s: %s\n", file, tag, error);
    failures++;
    return b;
  }
  b = read_all(out);
  unlink(out);
  return b;
}

/* The library's bytes FIRST..LAST of a plan, written to a file. */
static buffer library_range(const prodtag_stamp_plan *plan, uint64_t first, uint64_t last, int *code) {
  /* The thread id in the name keeps the workers apart: they call this at the same time, and with
     one shared name each would truncate the file another is still writing. */
  char out[4200], message[512];
  buffer b = {NULL, 0};
  int fd;
  snprintf(out, sizeof out, "%s/actual.%lu", folder, (unsigned long)pthread_self());
  fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  *code = prodtag_stamp_write_range(plan, first, last, fd, message, sizeof message);
  close(fd);
  /* Only prints the reason; the failure is counted by the caller, which looks at `*code`. */
  if (*code != PRODTAG_STAMP_OK) printf("  write_range %s\n", message);
  b = read_all(out);
  unlink(out);
  return b;
}

/* The library's bytes from FIRST on, up to SIZE of them, read into a buffer
 * that has room for what it may fill and a guard after it, which must stay
 * untouched. `*got` as the library says it. */
enum { kGuard = 16 };
/* Gives the buffer back with the library's own count as its size, so the caller's comparison tests
   that count as well as the bytes. */
static buffer library_read(const prodtag_stamp_plan *plan, uint64_t first, size_t size, size_t *got, int *code,
                           char *message, size_t message_size) {
  const uint64_t length = prodtag_stamp_length(plan);
  /* The bytes that the call may fill. With a length of 1000, first 990 and size 4096 give 10, and
     first 1000 gives 0. The size is compared with what is left, as first + size could wrap round
     when size is SIZE_MAX. */
  const size_t room = first < length && size > length - first ? (size_t)(length - first) : first < length ? size : 0;
  buffer b = {malloc(room + kGuard), 0};
  size_t i;
  /* The pattern fills the guard too, so a byte written past `room` shows as a changed 0xAA. `*got`
     likewise starts at an odd value, so that a call which leaves it unset is noticed. */
  memset(b.bytes, 0xAA, room + kGuard);
  *got = 12345;
  *code = prodtag_stamp_read_range(plan, first, b.bytes, size, got, message, message_size);
  for (i = room; i < room + kGuard; i++)
    CHECK((unsigned char)b.bytes[i] == 0xAA, "read_range %llu+%zu wrote past %zu bytes", (unsigned long long)first,
          size, room);
  b.size = *got;
  return b;
}

/* Missing bytes equal nothing, not even an empty slice, so an output file that could not be read
   back counts as a difference. The sizes are compared before memcmp, which keeps it inside both
   buffers. */
static int equal(buffer a, const char *bytes, size_t size) {
  return a.bytes && a.size == size && memcmp(a.bytes, bytes, size) == 0;
}

/* The file NAME in the folder, prepared from a descriptor or from its bytes. */
static int prepare(const char *name, int from_bytes, prodtag_stamp_file **file, char *message, size_t size) {
  /* The full path also serves as the name given to the library. The program gets the same path on
     its command line, so messages that quote it can match word for word. */
  const char *path = path_of(name);
  int code, fd;
  if (from_bytes) {
    buffer b = read_all(path);
    code = prodtag_stamp_prepare_bytes(b.bytes, b.size, path, file, message, size);
    /* The caller's copy is gone before any plan is made, so the checks that follow run without it,
       just as the descriptor below is closed at once. */
    free(b.bytes);
    return code;
  }
  fd = open(path, O_RDONLY);
  code = prodtag_stamp_prepare_fd(fd, path, file, message, size);
  close(fd); /* the library keeps its own */
  return code;
}

/* table() takes each of these five files both ways it can be prepared and with each of the four
   tags, which makes 40 comparisons with the program. */
static const char *files[] = {"plain.bin", "stamped.bin", "unsigned.exe", "signed.exe", "timestamped.exe"};
/* Beyond the bare marker, the tags try a single percent sign, which opens a directive in a format
   text, characters of two and three UTF-8 bytes, and a long run of text. */
static const char *tags[] = {
    "PROD", "PROD 50% off", "PROD \xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac",
    "PROD xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};

/* Pieces in order, covering the length exactly, that rebuild the stamp. */
static void check_pieces(const char *name, const prodtag_stamp_plan *plan, buffer expected, buffer original) {
  size_t i, count = prodtag_stamp_piece_count(plan);
  /* Where the next piece has to begin: the sum of the lengths so far. After a first piece of 1000
     bytes the second must say 1000, so a gap and an overlap both fail. */
  uint64_t at = 0;
  for (i = 0; i < count; i++) {
    prodtag_stamp_piece piece;
    const char *bytes;
    CHECK(prodtag_stamp_get_piece(plan, i, &piece) == PRODTAG_STAMP_OK, "%s piece %zu", name, i);
    CHECK(piece.at == at, "%s piece %zu at %llu, not %llu", name, i, (unsigned long long)piece.at,
          (unsigned long long)at);
    /* A piece is either a stretch of the prepared file, given by its offset with `bytes` NULL, or
       bytes that the plan holds itself. A caller needs the file's own content for the first kind,
       so `original` stands in for it here. */
    if (piece.from_file) {
      CHECK(piece.bytes == NULL, "%s piece %zu from the file has bytes", name, i);
      CHECK(piece.file_offset + piece.length <= original.size, "%s piece %zu past the file", name, i);
      bytes = original.bytes + piece.file_offset;
    } else {
      bytes = (const char *)piece.bytes;
    }
    /* The length is tested first, so a piece that runs past the expected stamp fails without
       memcmp reading beyond it. */
    CHECK(at + piece.length <= expected.size && memcmp(expected.bytes + at, bytes, (size_t)piece.length) == 0,
          "%s piece %zu differs from the program's bytes", name, i);
    at += piece.length;
  }
  /* The loop only sees the pieces there are; this finds a stamp whose last pieces are missing. */
  CHECK(at == expected.size, "%s pieces end at %llu, the stamp at %zu", name, (unsigned long long)at, expected.size);
  CHECK(prodtag_stamp_get_piece(plan, count, NULL) == PRODTAG_STAMP_BAD_ARGUMENT, "%s piece past the last", name);
}

/* Ranges of every kind: each the slice of the program's whole stamp. */
static void check_ranges(const char *name, const prodtag_stamp_plan *plan, buffer expected) {
  const uint64_t size = expected.size;
  /* Both ends are inclusive, as in {0, 0} for the first byte alone. The stamp must have at least
     100 bytes, or size - 100 would wrap round. With 1000 bytes, {size - 100, size} asks for 900 to
     1000 and must give the last 100. */
  const uint64_t ranges[][2] = {{0, UINT64_MAX},        {0, 0},          {size - 1, size - 1},
                                {1, size - 2},          {64, 99},        {size - 100, size},
                                {size / 2, UINT64_MAX}, {0, size + 1000}};
  size_t i;
  for (i = 0; i < sizeof ranges / sizeof ranges[0]; i++) {
    /* An end at or past the size means the last byte: with 1000 bytes, UINT64_MAX becomes 999, and
       the slice from 0 has 999 - 0 + 1 = 1000 bytes. */
    const uint64_t first = ranges[i][0], last = ranges[i][1] < size ? ranges[i][1] : size - 1;
    int code;
    buffer got = library_range(plan, ranges[i][0], ranges[i][1], &code);
    CHECK(code == PRODTAG_STAMP_OK && equal(got, expected.bytes + first, (size_t)(last - first + 1)),
          "%s range %llu-%llu is not the slice", name, (unsigned long long)ranges[i][0],
          (unsigned long long)ranges[i][1]);
    free(got.bytes);
  }
}

/* Reads into a buffer, at the edges: each the slice of the program's stamp,
 * cut where it ends; a first byte past the end is none. */
static void check_reads(const char *name, const prodtag_stamp_plan *plan, buffer expected) {
  const uint64_t size = expected.size;
  /* Asking for no bytes succeeds inside the stamp but is out of range at its end, as {size, 0}
     shows. The pair {1, SIZE_MAX} catches a library that adds the two, since with a 64-bit size_t
     the sum wraps to 0. */
  const struct {
    uint64_t first;
    size_t size;
    int code;
  } reads[] = {{0, (size_t)size, PRODTAG_STAMP_OK},         {size - 1, 1, PRODTAG_STAMP_OK},
               {size - 1, 4096, PRODTAG_STAMP_OK},          {0, 0, PRODTAG_STAMP_OK},
               {size - 100, 0, PRODTAG_STAMP_OK},           {64, 36, PRODTAG_STAMP_OK},
               {size / 2, (size_t)size, PRODTAG_STAMP_OK},  {1, SIZE_MAX, PRODTAG_STAMP_OK},
               {size, 1, PRODTAG_STAMP_OUT_OF_RANGE},       {size, 0, PRODTAG_STAMP_OUT_OF_RANGE},
               {UINT64_MAX, 10, PRODTAG_STAMP_OUT_OF_RANGE}};
  size_t i;
  for (i = 0; i < sizeof reads / sizeof reads[0]; i++) {
    const uint64_t first = reads[i].first;
    /* With 1000 bytes, a read of 1000 from 500 gives 500. The test for a first byte past the end
       comes first, because size - first would wrap round there. */
    const size_t wanted = first >= size ? 0 : reads[i].size < size - first ? reads[i].size : (size_t)(size - first);
    char message[512];
    size_t got;
    int code;
    buffer read = library_read(plan, first, reads[i].size, &got, &code, message, sizeof message);
    /* A refused read must also set the count to 0. When nothing is wanted the bytes are not
       compared, as `expected.bytes + first` may then lie outside the stamp. */
    CHECK(code == reads[i].code && got == wanted && (wanted == 0 || equal(read, expected.bytes + first, wanted)),
          "%s read %llu+%zu: code %d, %zu bytes, not the slice's %zu: %s", name, (unsigned long long)first,
          reads[i].size, code, got, wanted, message);
    free(read.bytes);
  }
}

static void table(void) {
  size_t f, t;
  int from_bytes;
  for (f = 0; f < sizeof files / sizeof files[0]; f++) {
    /* Read once for both ways of preparing: check_pieces looks up in it the pieces that come from
       the file. */
    buffer original = read_all(path_of(files[f]));
    for (from_bytes = 0; from_bytes < 2; from_bytes++) {
      prodtag_stamp_file *file = NULL;
      char message[512];
      int code = prepare(files[f], from_bytes, &file, message, sizeof message);
      CHECK(code == PRODTAG_STAMP_OK, "prepare %s: %s", files[f], message);
      /* Goes on to the other way of preparing; `original` is still freed after the loop. */
      if (code != PRODTAG_STAMP_OK) continue;
      /* One prepared file serves all the tags in turn, so a plan that changed the file it was made
         from would spoil the ones after it. */
      for (t = 0; t < sizeof tags / sizeof tags[0]; t++) {
        char name[600];
        prodtag_stamp_plan *plan = NULL;
        buffer expected = program_stamp(path_of(files[f]), tags[t]);
        /* The tag may hold a percent sign, so the name is only ever printed through %s and never
           used as a format itself. */
        snprintf(name, sizeof name, "%s (%s) '%s'", files[f], from_bytes ? "bytes" : "descriptor", tags[t]);
        code = prodtag_stamp_plan_create(file, tags[t], strlen(tags[t]), &plan, message, sizeof message);
        CHECK(code == PRODTAG_STAMP_OK && *message == '\0', "%s: plan: %s", name, message);
        /* Whichever of the two is lacking has already been counted, and the checks below would
           read through a missing plan or missing bytes. */
        if (code == PRODTAG_STAMP_OK && expected.bytes) {
          CHECK(prodtag_stamp_length(plan) == expected.size, "%s: length %llu, the program's %zu", name,
                (unsigned long long)prodtag_stamp_length(plan), expected.size);
          check_pieces(name, plan, expected, original);
          check_ranges(name, plan, expected);
          check_reads(name, plan, expected);
        }
        /* Runs also when no plan was made, as `plan` is then NULL. Plans are freed before the file
           they came from throughout these tests. */
        prodtag_stamp_plan_free(plan);
        free(expected.bytes);
      }
      prodtag_stamp_file_free(file);
    }
    free(original.bytes);
  }
}

/* Each refusal: the code, and the message the program gives for the same file and tag. */
static void refusals(void) {
  /* `at_prepare` marks files refused before a tag is looked at. `range` only says, by not being
     NULL, that the plan succeeds and the refusal comes from the range; the text "END" is never
     used, as the real range depends on the plan's length. */
  static const struct {
    const char *file, *tag, *range; /* range: the program's --range, past the end */
    int at_prepare, code;
  } cases[] = {
      {"plain.bin", "XPROD no marker first", NULL, 0, PRODTAG_STAMP_REFUSED},
      {"signed.exe", "PROD twice PROD", NULL, 0, PRODTAG_STAMP_REFUSED},
      {"signed.exe", "PROD bell \a", NULL, 0, PRODTAG_STAMP_REFUSED},
      {"signed.exe", "PROD \xff not UTF-8", NULL, 0, PRODTAG_STAMP_REFUSED},
      {"timestamped.exe",
       "PROD 101 bytes xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", NULL, 0,
       PRODTAG_STAMP_REFUSED},
      {"plain.bin", "PROD 49 %s %%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%", NULL, 0, PRODTAG_STAMP_REFUSED},
      {"damaged.exe", "PROD", NULL, 1, PRODTAG_STAMP_REFUSED},
      {"short.exe", "PROD", NULL, 1, PRODTAG_STAMP_REFUSED},
      {"appended.exe", "PROD", NULL, 1, PRODTAG_STAMP_REFUSED},
      {"signed.exe", "PROD", "END", 0, PRODTAG_STAMP_OUT_OF_RANGE},
      {"plain.bin", "PROD 50%", "END", 0, PRODTAG_STAMP_OUT_OF_RANGE},
  };
  size_t i;
  int from_bytes;
  for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    for (from_bytes = 0; from_bytes < 2; from_bytes++) {
      char expected[512], message[512], range[64], out[4200];
      const char *args[7];
      /* This points into path_of's one buffer for the thread. prepare() writes the same name there
         again, so it still holds when the program is run; a call of path_of for another file in
         between would change the argument. */
      const char *path = path_of(cases[i].file);
      prodtag_stamp_file *file = NULL;
      prodtag_stamp_plan *plan = NULL;
      int code = prepare(cases[i].file, from_bytes, &file, message, sizeof message);
      if (code == PRODTAG_STAMP_OK)
        code = prodtag_stamp_plan_create(file, cases[i].tag, strlen(cases[i].tag), &plan, message, sizeof message);
      else
        CHECK(cases[i].at_prepare, "%s refused at prepare: %s", cases[i].file, message);
      /* A plan must exist in exactly the cases that have a range; in the others the file or the
         tag was refused. */
      CHECK(!plan == (cases[i].range == NULL), "%s '%s' planned: %s", cases[i].file, cases[i].tag, message);
      if (plan) {
        uint64_t length = prodtag_stamp_length(plan);
        /* The first byte past the end: for a stamp of 1000 bytes the program is given "1000-" and
           the library a first byte of 1000. The library's output is descriptor 1, but a refused
           range has nothing to write. */
        snprintf(range, sizeof range, "%llu-", (unsigned long long)length);
        code = prodtag_stamp_write_range(plan, length, UINT64_MAX, 1, message, sizeof message);
      }
      snprintf(out, sizeof out, "%s/refused.out", folder);
      if (cases[i].range)
        args[0] = "--range", args[1] = range, args[2] = "-o", args[3] = out, args[4] = path, args[5] = cases[i].tag,
        args[6] = NULL;
      else
        args[0] = "-o", args[1] = out, args[2] = path, args[3] = cases[i].tag, args[4] = NULL;
      /* Status 1 is the program's refusal, so a crash (-1) or a program that did not start (127)
         fails here before the messages are compared. */
      CHECK(run_stamper(args, expected, sizeof expected) == 1, "the program refuses %s '%s'", cases[i].file,
            cases[i].tag);
      CHECK(code == cases[i].code, "%s '%s': code %d, not %d", cases[i].file, cases[i].tag, code, cases[i].code);
      CHECK(strcmp(message, expected) == 0, "%s '%s': message\n  %s\nnot the program's\n  %s", cases[i].file,
            cases[i].tag, message, expected);
      /* The same position read into a buffer must give the same code and message as the write, and
         set the count from 1 to 0. */
      if (plan) {
        char bytes[16];
        size_t got = 1;
        code = prodtag_stamp_read_range(plan, prodtag_stamp_length(plan), bytes, sizeof bytes, &got, message,
                                        sizeof message);
        CHECK(code == cases[i].code && got == 0 && strcmp(message, expected) == 0,
              "%s '%s' read past the end: code %d, %zu bytes, message\n  %s\nnot the program's\n  %s", cases[i].file,
              cases[i].tag, code, got, message, expected);
      }
      prodtag_stamp_plan_free(plan);
      prodtag_stamp_file_free(file);
    }
  }
}

/* The program's --show line for FILE, without its line end, in `line`. */
static void program_show(const char *file, char *line, size_t line_size) {
  char out[4200];
  const char *args[4];
  buffer text;
  snprintf(out, sizeof out, "%s/show.out", folder);
  args[0] = "--show", args[1] = file, args[2] = NULL;
  {
    /* Standard output to the file: run_stamper keeps only standard error. */
    int saved = dup(1), fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    /* Whatever the test has printed so far must leave the buffer while descriptor 1 is still the
       real output, or it would end up in the file and be taken for the program's line. */
    fflush(stdout);
    /* The child started by run_stamper inherits descriptor 1, so its line goes to the file.
       `saved` brings the real output back afterwards. */
    dup2(fd, 1);
    close(fd);
    CHECK(run_stamper(args, NULL, 0) == 0, "the program shows %s", file);
    dup2(saved, 1);
    close(saved);
  }
  text = read_all(out);
  while (text.size && (text.bytes[text.size - 1] == '\n' || text.bytes[text.size - 1] == '\r')) text.size--;
  if (text.size >= line_size) text.size = line_size - 1;
  /* Without the file the size is 0 and the line becomes empty, which matches nothing that line_of
     makes. */
  memcpy(line, text.bytes ? text.bytes : "", text.size);
  line[text.size] = '\0';
  free(text.bytes);
}

/* The --show line that `contents` makes: the program's, if they agree. */
static void line_of(const prodtag_stamp_contents *contents, char *line, size_t line_size) {
  /* Stays as it is for a file without a tag: no case below handles that value, and the tag's size
     is then 0, so nothing is added. */
  const char *prefix = "none";
  size_t i, n;
  switch (contents->where) {
    case PRODTAG_STAMP_WHERE_SIGNATURE:
      prefix = contents->last ? "signature: " : "signature, not last (stamp again): ";
      break;
    case PRODTAG_STAMP_WHERE_STAMP: prefix = "stamp: "; break;
    case PRODTAG_STAMP_WHERE_APPENDED: prefix = "appended: "; break;
    case PRODTAG_STAMP_WHERE_UNDER_SIGNATURE: prefix = "under a later signature (stamp after signing): "; break;
  }
  n = (size_t)snprintf(line, line_size, "%s", prefix);
  /* One step adds at most four characters, such as \x0a for a line feed, and snprintf needs a
     fifth byte for its NUL. In a line of 512 the last step can begin at 506 and end at 510, which
     leaves room for the closing NUL. */
  for (i = 0; i < contents->tag_size && n + 5 < line_size; i++) {
    const unsigned char c = contents->tag[i];
    /* Control characters and DEL are escaped. Bytes from 0x80 up go through unchanged, so UTF-8
       text stays readable and ill-formed bytes are compared as they are. */
    if (c < 0x20 || c == 0x7F)
      n += (size_t)snprintf(line + n, line_size - n, "\\x%02x", c);
    else
      line[n++] = (char)c;
  }
  line[n] = '\0';
}

/* What each file holds, from a descriptor and from bytes: its kind as given,
 * and the rest as the program's --show says it. */
static void show(void) {
  /* `kind` is listed because the --show line does not tell it. An `error` does not make the call
     fail: prodtag_stamp_show still returns OK and reports it beside the tag. */
  static const struct {
    const char *file;
    int kind, where;
    const char *error; /* prodtag's on the file */
  } cases[] = {
      {"plain.bin", PRODTAG_STAMP_KIND_PLAIN, PRODTAG_STAMP_WHERE_NONE, NULL},
      {"stamped.bin", PRODTAG_STAMP_KIND_PLAIN, PRODTAG_STAMP_WHERE_STAMP, NULL},
      {"by-hand.bin", PRODTAG_STAMP_KIND_PLAIN, PRODTAG_STAMP_WHERE_APPENDED, "4invalid UTF-8 sequence"},
      {"unrendered.bin", PRODTAG_STAMP_KIND_PLAIN, PRODTAG_STAMP_WHERE_APPENDED, "std.format invalid specifier"},
      {"unsigned.exe", PRODTAG_STAMP_KIND_UNSIGNED_PE, PRODTAG_STAMP_WHERE_NONE, NULL},
      {"stamped.exe", PRODTAG_STAMP_KIND_UNSIGNED_PE, PRODTAG_STAMP_WHERE_STAMP, NULL},
      {"signed.exe", PRODTAG_STAMP_KIND_SIGNED, PRODTAG_STAMP_WHERE_NONE, NULL},
      {"tagged.exe", PRODTAG_STAMP_KIND_SIGNED, PRODTAG_STAMP_WHERE_SIGNATURE, NULL},
      {"moved.exe", PRODTAG_STAMP_KIND_SIGNED, PRODTAG_STAMP_WHERE_SIGNATURE, NULL},
      {"under.exe", PRODTAG_STAMP_KIND_SIGNED, PRODTAG_STAMP_WHERE_UNDER_SIGNATURE, NULL},
  };
  size_t i;
  int from_bytes;
  for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    char want[512], got[512], message[512];
    /* One line from the program serves both ways of preparing, so the two must also agree with
       each other. */
    program_show(path_of(cases[i].file), want, sizeof want);
    for (from_bytes = 0; from_bytes < 2; from_bytes++) {
      prodtag_stamp_file *file = NULL;
      prodtag_stamp_contents contents, again;
      int code = prepare(cases[i].file, from_bytes, &file, message, sizeof message);
      CHECK(code == PRODTAG_STAMP_OK, "prepare %s: %s", cases[i].file, message);
      if (code != PRODTAG_STAMP_OK) continue;
      code = prodtag_stamp_show(file, &contents, message, sizeof message);
      CHECK(code == PRODTAG_STAMP_OK && *message == '\0', "show %s: %s", cases[i].file, message);
      CHECK(contents.kind == cases[i].kind && contents.where == cases[i].where, "%s: kind %d, where %d", cases[i].file,
            contents.kind, contents.where);
      /* The tag pointer is NULL exactly when nothing was found, its size is then 0, and `last` is
         strictly 0 or 1, so that a caller may rely on any of them alone. */
      CHECK((contents.tag == NULL) == (contents.where == PRODTAG_STAMP_WHERE_NONE) &&
                (contents.tag != NULL || contents.tag_size == 0) && (contents.last == 0 || contents.last == 1),
            "%s: tag %p of %zu bytes, last %d", cases[i].file, (const void *)contents.tag, contents.tag_size,
            contents.last);
      /* Works in both directions: an expected failure must be there with its exact text, and a
         file without one must give NULL. */
      CHECK(cases[i].error ? contents.error && strcmp(contents.error, cases[i].error) == 0 : !contents.error,
            "%s: prodtag's failure %s", cases[i].file, contents.error ? contents.error : "(none)");
      line_of(&contents, got, sizeof got);
      CHECK(strcmp(got, want) == 0, "%s: the library's\n  %s\nnot the program's\n  %s", cases[i].file, got, want);
      /* Asked again, the same bytes, where the file keeps them. */
      CHECK(prodtag_stamp_show(file, &again, NULL, 0) == PRODTAG_STAMP_OK && again.tag == contents.tag &&
                again.tag_size == contents.tag_size,
            "%s: asked again", cases[i].file);
      prodtag_stamp_file_free(file);
    }
  }
  CHECK(prodtag_stamp_show(NULL, NULL, NULL, 0) == PRODTAG_STAMP_BAD_ARGUMENT, "show without a file");
}

/* The library's own refusals: what the program cannot be asked. */
static void misuse(void) {
  prodtag_stamp_file *file = NULL;
  prodtag_stamp_plan *plan = NULL;
  char message[512], cut[8];
  int pipe_fds[2], read_only, null;
  CHECK(pipe(pipe_fds) == 0, "pipe");
  /* A pipe is no file that can be read at any offset. `file` must still be NULL after the refusal,
     so that a caller can free it without asking. */
  CHECK(prodtag_stamp_prepare_fd(pipe_fds[0], "a pipe", &file, message, sizeof message) == PRODTAG_STAMP_READ_FAILED &&
            strcmp(message, "Cannot open file 'a pipe'") == 0 && !file,
        "a pipe prepared: %s", message);
  close(pipe_fds[0]), close(pipe_fds[1]);
  CHECK(prodtag_stamp_prepare_fd(-1, "none", &file, message, sizeof message) == PRODTAG_STAMP_READ_FAILED &&
            strcmp(message, "Cannot open file 'none'") == 0,
        "no descriptor: %s", message);
  CHECK(prodtag_stamp_prepare_fd(0, "x", NULL, message, sizeof message) == PRODTAG_STAMP_BAD_ARGUMENT, "no file");
  /* This file, and the plan made from it further down, serve the remaining checks, so the order of
     the calls matters from here on. */
  CHECK(prepare("signed.exe", 0, &file, message, sizeof message) == PRODTAG_STAMP_OK, "prepare: %s", message);
  CHECK(prodtag_stamp_plan_create(file, "PROD x", 6, NULL, message, sizeof message) == PRODTAG_STAMP_BAD_ARGUMENT,
        "no plan");
  CHECK(prodtag_stamp_plan_create(NULL, "PROD x", 6, &plan, message, sizeof message) == PRODTAG_STAMP_BAD_ARGUMENT,
        "no file to plan for");
  /* The tag's length is the caller's: a NUL inside is a control character. */
  CHECK(prodtag_stamp_plan_create(file, "PROD x\0y", 8, &plan, message, sizeof message) == PRODTAG_STAMP_REFUSED,
        "a NUL in the tag");
  /* Only the first 6 bytes count, so the tag is "PROD c". Success must also empty the message, or
     the caller would find old text in it. */
  CHECK(prodtag_stamp_plan_create(file, "PROD cut", 6, &plan, cut, sizeof cut) == PRODTAG_STAMP_OK && *cut == '\0',
        "a tag's first bytes: %s", cut);
  /* The smallest range that runs backwards; 10 to 10 would be one byte. */
  CHECK(prodtag_stamp_write_range(plan, 10, 9, 1, message, sizeof message) == PRODTAG_STAMP_BAD_ARGUMENT,
        "a range that ends before it begins");
  /* Messages are cut to the room given, NUL-terminated. */
  CHECK(prodtag_stamp_write_range(plan, UINT64_MAX, UINT64_MAX, 1, cut, sizeof cut) == PRODTAG_STAMP_OUT_OF_RANGE &&
            strcmp(cut, "the ran") == 0,
        "a cut message: %s", cut);
  {
    char bytes[4];
    size_t got = 1;
    CHECK(prodtag_stamp_read_range(plan, 0, bytes, sizeof bytes, NULL, message, sizeof message) ==
              PRODTAG_STAMP_BAD_ARGUMENT,
          "a read with nowhere to say how much");
    /* A missing buffer is refused as soon as bytes are asked for, and the count still goes from 1
       to 0. */
    CHECK(prodtag_stamp_read_range(plan, 0, NULL, 4, &got, message, sizeof message) == PRODTAG_STAMP_BAD_ARGUMENT &&
              got == 0,
          "a read into no buffer: %s", message);
    got = 1;
    /* With a size of 0 the buffer is not needed, so NULL is accepted. `got` was set to 1 again to
       show that this call writes it. */
    CHECK(prodtag_stamp_read_range(plan, 0, NULL, 0, &got, message, sizeof message) == PRODTAG_STAMP_OK && got == 0,
          "a read of nothing into no buffer: %s", message);
    CHECK(prodtag_stamp_read_range(NULL, 0, bytes, sizeof bytes, &got, message, sizeof message) ==
              PRODTAG_STAMP_BAD_ARGUMENT,
          "a read of no plan");
  }
  null = open("/dev/null", O_WRONLY);
  /* The range 0 to 0 is one byte. A caller that wants no message passes NULL with size 0. */
  CHECK(prodtag_stamp_write_range(plan, 0, 0, null, NULL, 0) == PRODTAG_STAMP_OK, "no message wanted");
  close(null);
  read_only = open(path_of("plain.bin"), O_RDONLY);
  CHECK(prodtag_stamp_write_range(plan, 0, UINT64_MAX, read_only, message, sizeof message) ==
                PRODTAG_STAMP_WRITE_FAILED &&
            strcmp(message, "Cannot write file '-'") == 0,
        "a descriptor that cannot be written: %s", message);
  close(read_only);
  prodtag_stamp_plan_free(plan);
  prodtag_stamp_file_free(file);
  /* Freeing NULL must do nothing, which the cleanup after failed calls elsewhere in these tests
     relies on. */
  prodtag_stamp_file_free(NULL);
  prodtag_stamp_plan_free(NULL);
  CHECK(strcmp(prodtag_stamp_version(), PRODTAG_VERSION) == 0, "version %s", prodtag_stamp_version());
}

/* Threads, each with plans of its own over one shared prepared file, writing
 * their ranges piece by piece at once. */
enum { kThreads = 8, kRounds = 20 };
/* Filled in by the main thread before the start. `failed` is written only by the worker's own
   thread and read after the join, so it needs no lock; the workers do not use CHECK, whose counter
   is shared by all. */
typedef struct {
  const prodtag_stamp_file *file;
  char tag[64];
  buffer expected;
  int failed;
} worker;

static void *work(void *argument) {
  worker *w = argument;
  int round;
  for (round = 0; round < kRounds; round++) {
    prodtag_stamp_plan *plan = NULL;
    char message[512];
    /* The step grows from 997 to 1244 over the 20 rounds, so the cuts fall at different places
       each time and pass over the borders between pieces in different ways. */
    uint64_t at, step = 997 + 13 * (uint64_t)round;
    int code = prodtag_stamp_plan_create(w->file, w->tag, strlen(w->tag), &plan, message, sizeof message);
    buffer whole = {NULL, 0};
    /* Everything below is sized by the expected stamp, so a plan of another length ends the thread
       here. */
    if (code != PRODTAG_STAMP_OK || prodtag_stamp_length(plan) != w->expected.size) {
      w->failed = 1;
      prodtag_stamp_plan_free(plan);
      return NULL;
    }
    whole.bytes = malloc(w->expected.size);
    /* Written to files in even rounds, read into buffers in odd ones. */
    for (at = 0; at < w->expected.size; at += step) {
      size_t read = 0;
      buffer got = {NULL, 0};
      /* The read goes straight into its place and asks for a full step even at the end. With 2500
         bytes and a step of 1010, the third read starts at 2020 and must stop after 480, or it
         would write past `whole`. */
      if (round % 2)
        code = prodtag_stamp_read_range(plan, at, whole.bytes + at, (size_t)step, &read, message, sizeof message);
      else
        got = library_range(plan, at, at + step - 1, &code);
      if (code != PRODTAG_STAMP_OK ||
          (round % 2 && read != (at + step < w->expected.size ? step : w->expected.size - at)))
        w->failed = 1;
      /* Only for even rounds, as `got` is empty in odd ones. A piece too long for the room left is
         not copied, which keeps memcpy inside `whole`. */
      if (got.bytes && at + got.size <= w->expected.size) memcpy(whole.bytes + at, got.bytes, got.size);
      free(got.bytes);
    }
    whole.size = w->expected.size;
    if (!equal(whole, w->expected.bytes, w->expected.size)) w->failed = 1;
    free(whole.bytes);
    prodtag_stamp_plan_free(plan);
  }
  return NULL;
}

/* Even threads share timestamped.exe, prepared from a descriptor, and odd ones plain.bin, prepared
   from bytes, so four threads use each file at once. The array is static, so every `failed` starts
   at 0. */
static void threads(void) {
  static worker workers[kThreads];
  pthread_t ids[kThreads];
  prodtag_stamp_file *files_of[2] = {NULL, NULL};
  char message[512];
  int i;
  CHECK(prepare("timestamped.exe", 0, &files_of[0], message, sizeof message) == PRODTAG_STAMP_OK, "%s", message);
  CHECK(prepare("plain.bin", 1, &files_of[1], message, sizeof message) == PRODTAG_STAMP_OK, "%s", message);
  if (!files_of[0] || !files_of[1]) return;
  for (i = 0; i < kThreads; i++) {
    workers[i].file = files_of[i % 2];
    /* Each thread has a tag of its own, so bytes that slipped from one plan into another would
       show. */
    snprintf(workers[i].tag, sizeof workers[i].tag, "PROD download %d of %d", i, kThreads);
    /* All expected stamps are made before the first thread starts, because run_stamper is meant
       for one caller at a time. */
    workers[i].expected = program_stamp(path_of(i % 2 ? "plain.bin" : "timestamped.exe"), workers[i].tag);
  }
  for (i = 0; i < kThreads; i++) pthread_create(&ids[i], NULL, work, &workers[i]);
  for (i = 0; i < kThreads; i++) {
    pthread_join(ids[i], NULL);
    CHECK(!workers[i].failed, "thread %d (%s) wrote other bytes than the program", i, workers[i].tag);
    free(workers[i].expected.bytes);
  }
  /* The prepared files may go only now, when every thread that made plans from them has been
     joined. */
  prodtag_stamp_file_free(files_of[0]);
  prodtag_stamp_file_free(files_of[1]);
}

/* Ends with 2 for wrong arguments, 1 if any check failed and 0 otherwise. `stamper` and `folder`
   must be set before the first check, since every path and every run of the program is built from
   them. */
int main(int argc, char **argv) {
  if (argc != 3) return 2;
  stamper = argv[1];
  snprintf(folder, sizeof folder, "%s", argv[2]);
  table();
  refusals();
  show();
  misuse();
  threads();
  printf("%s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
