/* The least a run that finds a tag can cost: the seven file calls and
   nothing else, statically linked like the program. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static char buffer[8192];
  if (argc < 3) return 0;
  int in = open(argv[1], O_RDONLY);
  lseek(in, -100, SEEK_END);
  ssize_t got = read(in, buffer, sizeof buffer);
  int tag = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  buffer[got] = '\r';
  buffer[got + 1] = '\n';
  write(tag, buffer + got - 4, 6);
  close(tag);
  close(in);
  return 0;
}
