// What a test sets up around a run beyond a folder of its own (POSIX
// only): other users, a mount namespace of the test's own, and a folder's
// flags (append-only, immutable).
#ifndef SCENEINC_TESTS_CONDITIONS_H_
#define SCENEINC_TESTS_CONDITIONS_H_

#include <fcntl.h>
#if SCENEINC_HAVE_FS_IOC_GETFLAGS
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#if SCENEINC_HAVE_MOUNT_NAMESPACES
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Users by number alone: no account of the machine's is needed, or made.
inline const uid_t kNobody = 65534;
inline const uid_t kOther = 1234;  // a user who owns nothing here
inline const gid_t kShared = 100;  // a group kNobody is made a member of

#if SCENEINC_HAVE_MOUNT_NAMESPACES
// Runs `body` in a child process with a mount namespace of its own, "/"
// made private first, so that nothing it mounts reaches the machine's.
// The body's exit status (it runs after fork(), so it reports through
// files, not assertions), or -1 with `why` saying what was refused.
template <typename Body>
int in_private_mounts(Body body, std::string& why) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0)
      _exit(200);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(201);
    _exit(body());
  }
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid)
    return -1;
  const int status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (status == 200 || status == 201) {
    why = status == 200 ? "unshare(CLONE_NEWNS) is refused here: no mount "
                          "namespace of the test's own (only the superuser "
                          "may make one)"
                        : "the mount namespace's root cannot be made private";
    return -1;
  }
  return status;
}
#endif

#if SCENEINC_HAVE_FS_IOC_GETFLAGS
// ioctl's request is an unsigned long in glibc and an int in musl.
template <typename Request>
int inode_flags(int (*call)(int, Request, ...), int fd, unsigned long request,
                int& flags) {
  return call(fd, static_cast<Request>(request), &flags);
}

// Reads the flags of the folder open as `fd`, or sets them (`set`):
// Linux's inode flags.
inline int folder_flags(int fd, int& flags, bool set) {
  return inode_flags(ioctl, fd, set ? FS_IOC_SETFLAGS : FS_IOC_GETFLAGS, flags);
}
inline constexpr int kImmutable = FS_IMMUTABLE_FL, kAppendOnly = FS_APPEND_FL;
#elif SCENEINC_HAVE_FCHFLAGS
// The same through the file flags of macOS and the BSDs (chflags).
inline int folder_flags(int fd, int& flags, bool set) {
  struct stat st {};
  if (set)
    return fchflags(fd, static_cast<decltype(st.st_flags)>(flags));
  if (fstat(fd, &st) != 0)
    return -1;
  flags = static_cast<int>(st.st_flags);
  return 0;
}
inline constexpr int kImmutable = UF_IMMUTABLE, kAppendOnly = UF_APPEND;
#endif

#endif  // SCENEINC_TESTS_CONDITIONS_H_
