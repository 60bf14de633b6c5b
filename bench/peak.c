/* peak COMMAND [ARG...]: runs COMMAND and prints its peak resident memory
 * in KiB on standard error, so that the command may write its file to
 * standard output.  The kernel counts the memory a child had before exec
 * as well, so the command is started from this small process, not from
 * the benchmark itself. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: peak COMMAND [ARG...]\n", stderr);
    return 2;
  }
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    fprintf(stderr, "peak: %s failed\n", argv[1]);
    return 1;
  }
  fprintf(stderr, "%ld\n", usage.ru_maxrss);
  return 0;
}
