/* The floor of the benchmark: a process that writes the given bytes to the
 * output file with one write call.  It maps its input rather than reading
 * it, so that no copy is charged to it beyond the write itself. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: floor INPUT OUTPUT\n", stderr);
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    perror(argv[1]);
    return 1;
  }
  size_t size = (size_t)st.st_size;
  void* bytes = size ? mmap(NULL, size, PROT_READ, MAP_PRIVATE, in, 0) : NULL;
  if (bytes == MAP_FAILED) {
    perror(argv[1]);
    return 1;
  }
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0 || write(out, bytes, size) != (ssize_t)size || close(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  return 0;
}
