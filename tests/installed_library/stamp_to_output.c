/* A program of a user of the installed libprodtag-stamp: stamps TAG into
 * FILE and writes the stamped file to standard output, read into a buffer a
 * few KiB at a time, the same bytes as `prodtag-stamp -o - FILE TAG`.
 *   stamp_to_output FILE TAG */
#include <fcntl.h>
#include <prodtag_stamp.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  prodtag_stamp_file *file = NULL;
  prodtag_stamp_plan *plan = NULL;
  char message[512], buffer[4096];
  uint64_t at = 0;
  int fd, code;
  if (argc != 3) return 2;
  fd = open(argv[1], O_RDONLY);
  code = prodtag_stamp_prepare_fd(fd, argv[1], &file, message, sizeof message);
  if (fd >= 0) close(fd);
  if (code == PRODTAG_STAMP_OK)
    code = prodtag_stamp_plan_create(file, argv[2], strlen(argv[2]), &plan, message, sizeof message);
  while (code == PRODTAG_STAMP_OK && at < prodtag_stamp_length(plan)) {
    size_t got = 0;
    code = prodtag_stamp_read_range(plan, at, buffer, sizeof buffer, &got, message, sizeof message);
    if (code == PRODTAG_STAMP_OK && fwrite(buffer, 1, got, stdout) != got) code = PRODTAG_STAMP_WRITE_FAILED;
    at += got;
  }
  prodtag_stamp_plan_free(plan);
  prodtag_stamp_file_free(file);
  if (code == PRODTAG_STAMP_OK && fflush(stdout) != 0) code = PRODTAG_STAMP_WRITE_FAILED;
  if (code == PRODTAG_STAMP_WRITE_FAILED) snprintf(message, sizeof message, "Cannot write file '-'");
  if (code != PRODTAG_STAMP_OK) fprintf(stderr, "Error: %s\n", message);
  return code == PRODTAG_STAMP_OK ? 0 : 1;
}
