/* The floors of the benchmark: a process that puts given bytes into the
 * output file as cheaply as a process can.
 *
 *   floor replace INPUT OUTPUT    the tools' own job: one write into a new
 *                                 file beside OUTPUT, then rename over it
 *   floor truncate INPUT OUTPUT   one write into OUTPUT, truncated in place
 *   floor fopen INPUT OUTPUT      the plain writer: fopen(OUTPUT, "w"),
 *                                 fwrite and fclose, as a program that
 *                                 takes no care writes its file
 *
 * The input is mapped with its pages faulted in at once, so that the write
 * copies from memory already there and nothing beyond the job itself is
 * charged to the floor. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4 ||
      (strcmp(argv[1], "replace") != 0 && strcmp(argv[1], "truncate") != 0 &&
       strcmp(argv[1], "fopen") != 0)) {
    fputs("usage: floor replace|truncate|fopen INPUT OUTPUT\n", stderr);
    return 2;
  }
  const int replace = strcmp(argv[1], "replace") == 0;
  const char* output = argv[3];
  int in = open(argv[2], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    perror(argv[2]);
    return 1;
  }
  size_t size = (size_t)st.st_size;
  void* bytes =
      size ? mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0)
           : NULL;
  if (bytes == MAP_FAILED) {
    perror(argv[2]);
    return 1;
  }
  if (strcmp(argv[1], "fopen") == 0) {
    FILE* out = fopen(output, "w");
    if (out == NULL || fwrite(bytes, 1, size, out) != size ||
        fclose(out) != 0) {
      perror(output);
      return 1;
    }
    return 0;
  }
  char temp[4096];
  if (snprintf(temp, sizeof temp, "%s.floor.tmp", output) >= (int)sizeof temp)
    return 1;
  const char* name = replace ? temp : output;
  int out = replace
                ? open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)
                : open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0 || write(out, bytes, size) != (ssize_t)size || close(out) != 0 ||
      (replace && rename(temp, output) != 0)) {
    perror(output);
    if (replace)
      unlink(temp);
    return 1;
  }
  return 0;
}
