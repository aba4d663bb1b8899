/* The floor for the conversion benchmark: a static C program that makes the
   system calls a conversion needs and nothing else (read the frame in one
   call, look at the output name, read the time zone, write the new file
   under a temporary name and rename it into place). It converts nothing: the
   header is blanks. Usage: floor INPUT OUTPUT */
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
  if (argc != 3) return 1;
  if ((in = open(argv[1], O_RDONLY)) < 0 || fstat(in, &st) != 0 ||
      read(in, frame, sizeof frame) < 31680 || close(in) != 0)
    return 1;
  if (stat(argv[2], &st) == 0) return 1;
  localtime_r(&now, &local);
  memset(fits, ' ', 2880);
  memcpy(fits + 2880, frame, 31680);
  if ((dir = open(".", O_PATH | O_DIRECTORY)) < 0 ||
      (out = openat(dir, ".floor-tmp", O_WRONLY | O_CREAT | O_EXCL, 0666)) < 0 ||
      write(out, fits, sizeof fits) != sizeof fits || close(out) != 0 ||
      renameat2(dir, ".floor-tmp", dir, argv[2], RENAME_NOREPLACE) != 0)
    return 1;
  return local.tm_year < 0;
}
