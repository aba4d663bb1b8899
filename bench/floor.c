/* The floor for the conversion benchmark: a static C program that makes the
   system calls a conversion needs and nothing else (read the frame in one
   call, look at the output name, read the time zone, write the new file
   without a name, flush it, link it under its name, flush the directory).
   It converts nothing: the header is blanks. Built with -DNO_FLUSH, it
   leaves the flushes out, to tell what they cost.
   Usage: floor INPUT OUTPUT */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static unsigned char frame[31873], fits[34560];
  struct stat st;
  struct tm local;
  time_t now = time(NULL);
  int in, dir, out;
#ifdef NO_FLUSH
  const int flush = 0;
#else
  const int flush = 1;
#endif
  if (argc != 3) return 1;
  if ((in = open(argv[1], O_RDONLY)) < 0 || fstat(in, &st) != 0 ||
      read(in, frame, sizeof frame) < 31680 || close(in) != 0)
    return 1;
  if (stat(argv[2], &st) == 0) return 1;
  localtime_r(&now, &local);
  memset(fits, ' ', 2880);
  memcpy(fits + 2880, frame, 31680);
  if ((dir = open(".", O_PATH | O_DIRECTORY)) < 0 ||
      (out = openat(dir, ".", O_TMPFILE | O_WRONLY, 0666)) < 0 ||
      write(out, fits, sizeof fits) != sizeof fits || (flush && fsync(out) != 0) ||
      linkat(out, "", dir, argv[2], AT_EMPTY_PATH) != 0 || close(out) != 0)
    return 1;
  if (flush) {
    int d = openat(dir, ".", O_RDONLY | O_DIRECTORY);
    if (d < 0 || fsync(d) != 0 || close(d) != 0) return 1;
  }
  return local.tm_year < 0;
}
