// What the new file keeps of the old one, as far as the runner may give
// it: the mode, the owner and group, the ACL and user attributes; and at
// no moment does a run let anyone open the file for more than the old one
// allowed.  POSIX only.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#if SCENEINC_HAVE_LGETXATTR
#include <sys/xattr.h>
#endif
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "replace_fixtures.h"

namespace {

TEST(Replace, AFileKeepsItsModeAndANewOneTakesTheUmask) {
  const struct {
    mode_t existing;  // 0: no file yet
    int umask;
    mode_t expected;
  } cases[] = {
      {0640, 022, 0640}, {0600, 022, 0600}, {0755, 077, 0755},
      {0644, 022, 0644}, {0644, 077, 0644}, {0, 022, 0644},
      {0, 077, 0600},    {0, 0, 0666},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = dir.file("w.inc");
    if (c.existing != 0) {
      write_file(file, kOld);
      chmod(file.c_str(), c.existing);
    }
    Setting s;
    s.umask = c.umask;
    ASSERT_EQ(run(kPanewheel, {"w.inc", "W", "3", "300"}, dir.path(), s).status,
              0);
    EXPECT_EQ(mode_of(file) & 07777, c.expected)
        << std::oct << "existing " << c.existing << ", umask " << c.umask;
    EXPECT_EQ(entries(dir.path()), only("w.inc"));
  }
}

// An ACL as the kernel stores it, from its entries: tag, permissions, id.
struct AclEntry {
  std::uint16_t tag, perm;
  std::uint32_t id;
};
std::string acl_of(const std::vector<AclEntry>& entries) {
  std::string acl;
  auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      acl += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);  // version
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return acl;
}

// The owner rw-, user kNobody rw-, the owning group r--, the mask rw-,
// others ---.
std::string sample_acl() {
  return acl_of({{0x01, 6, ~0u},
                 {0x02, 6, kNobody},
                 {0x04, 4, ~0u},
                 {0x10, 6, ~0u},
                 {0x20, 0, ~0u}});
}

// A folder's default: the owner rwx, user kOther rwx, the group r-x, the
// mask rwx, others r-x; a file made there inherits it.
std::string sample_default_acl() {
  return acl_of({{0x01, 7, ~0u},
                 {0x02, 7, kOther},
                 {0x04, 5, ~0u},
                 {0x10, 7, ~0u},
                 {0x20, 5, ~0u}});
}

std::string attribute(const std::string& path, const char* name) {
#if SCENEINC_HAVE_LGETXATTR
  char value[256];
  const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string()
               : std::string(value, static_cast<std::size_t>(n));
#else
  static_cast<void>(path);
  static_cast<void>(name);
  return std::string();
#endif
}

// The new file keeps what the old one had, as far as the runner may give
// it: the owner, else the group; the ACL and user attributes; the mode,
// with a set-ID bit only beside the owner or group it belonged to.
// `folder`, open to all, holding the old file w.inc with `owner`, `group`
// and `mode`.
bool old_file_in_open_folder(const std::string& folder, uid_t owner,
                             gid_t group, mode_t mode) {
  const std::string file = folder + "/w.inc";
  mkdir(folder.c_str(), 0777);
  chmod(folder.c_str(), 0777);
  write_file(file, kOld);
  return chown(file.c_str(), owner, group) == 0 &&
         chmod(file.c_str(), mode) == 0;
}

TEST(Replace, KeepsTheMetadata) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser can give files to other users";
  // kTrusted: a trusted.* attribute, root's alone, which is not carried.
  enum Extras { kPlain, kAttribute, kAcl, kAclAndAttribute, kTrusted };
  // A case, its fields set by name: who runs the tool, the old file, and
  // what the file must have after the run.
  struct Case {
    const char* what;
    uid_t runner = 0;
    gid_t member_of = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    Extras extras = kPlain;
    uid_t want_owner = 0;
    gid_t want_group = 0;
    mode_t want_mode = 0;
    int umask = -1;
    bool default_acl = false;  // the folder has one
    bool in_place = false;     // else replaced whole: a new inode
    Case& run_by(uid_t user, gid_t a_member_of) {
      runner = user;
      member_of = a_member_of;
      return *this;
    }
    Case& old_file(uid_t its_owner, gid_t its_group, mode_t its_mode,
                   Extras its_extras) {
      owner = its_owner;
      group = its_group;
      mode = its_mode;
      extras = its_extras;
      return *this;
    }
    Case& then(uid_t its_owner, gid_t its_group, mode_t its_mode) {
      want_owner = its_owner;
      want_group = its_group;
      want_mode = its_mode;
      return *this;
    }
    Case& under_umask(int mask) {
      umask = mask;
      return *this;
    }
    Case& in_a_folder_with_a_default_acl() {
      default_acl = true;
      return *this;
    }
    Case& written_in_place() {
      in_place = true;
      return *this;
    }
  };
  const Case cases[] = {
      Case{"root keeps the owner"}
          .run_by(0, 0)
          .old_file(kNobody, kNobody, 0640, kPlain)
          .then(kNobody, kNobody, 0640),
      Case{"root keeps the owner of a file in root's group"}
          .run_by(0, 0)
          .old_file(kNobody, 0, 0640, kPlain)
          .then(kNobody, 0, 0640),
      Case{"root keeps the group alone"}
          .run_by(0, 0)
          .old_file(0, kNobody, 0640, kPlain)
          .then(0, kNobody, 0640),
      Case{"root keeps set-ID bits"}
          .run_by(0, 0)
          .old_file(kNobody, kShared, 06755, kPlain)
          .then(kNobody, kShared, 06755),
      // Another user's file, which the runner cannot give back to its
      // owner, is written in place: owner, group and ACL stay, and the
      // kernel drops a set-user-ID bit when another user writes.
      Case{"another's file, a member of its group"}
          .run_by(kNobody, kShared)
          .old_file(kOther, kShared, 06664, kPlain)
          .then(kOther, kShared, 02664)
          .written_in_place(),
      Case{"another's file, a stranger to its group"}
          .run_by(kNobody, 0)
          .old_file(kOther, kShared, 02666, kPlain)
          .then(kOther, kShared, 0666)
          .written_in_place(),
      Case{"another's file, an ACL entry for the runner"}
          .run_by(kNobody, 0)
          .old_file(kOther, kOther, 0640, kAcl)
          .then(kOther, kOther, 0660)
          .written_in_place(),
      // An attribute the runner may not read cannot be carried over.
      Case{"a file the runner may write but not read"}
          .run_by(kNobody, 0)
          .old_file(kNobody, kNobody, 0200, kAttribute)
          .then(kNobody, kNobody, 0200)
          .written_in_place(),
      Case{"a user attribute"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kAttribute)
          .then(0, 0, 0640),
      Case{"root's trusted attribute stays behind"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kTrusted)
          .then(0, 0, 0640),
      Case{"0600 stays 0600"}
          .run_by(kNobody, 0)
          .old_file(kNobody, kNobody, 0600, kPlain)
          .then(kNobody, kNobody, 0600),
      Case{"an ACL and a user attribute"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kAclAndAttribute)
          .then(0, 0, 0660),
      // The owner's own file, made anew under a umask that takes even the
      // owner's write: its attribute must still be set.
      Case{"an owner's attribute under umask 0277"}
          .run_by(kNobody, 0)
          .old_file(kNobody, kNobody, 0640, kAttribute)
          .then(kNobody, kNobody, 0640)
          .under_umask(0277),
      Case{"an ACL alone"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kAcl)
          .then(0, 0, 0660),
      // The new file inherits the folder's default, which must give way to
      // the old file's own ACL, or to none.
      Case{"an ACL in a folder with a default ACL"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kAcl)
          .then(0, 0, 0660)
          .in_a_folder_with_a_default_acl(),
      Case{"no ACL in a folder with a default ACL"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kPlain)
          .then(0, 0, 0640)
          .in_a_folder_with_a_default_acl(),
  };
  const std::string acl = sample_acl();
  for (const auto& c : cases) {
    TempDir dir;
    const std::string folder = dir.file("f"), file = dir.file("f/w.inc");
    ASSERT_TRUE(old_file_in_open_folder(folder, c.owner, c.group, c.mode));
    const bool has_acl = c.extras == kAcl || c.extras == kAclAndAttribute;
    const bool has_attribute =
        c.extras == kAttribute || c.extras == kAclAndAttribute;
    const bool has_trusted = c.extras == kTrusted;
    const std::string folder_default = sample_default_acl();
    if (!kLinuxFile &&
        (has_acl || has_attribute || has_trusted || c.default_acl)) {
      std::printf(
          "note: %s skipped: the POSIX platform file carries no ACL "
          "or attribute\n",
          c.what);
      continue;
    }
#if SCENEINC_HAVE_LGETXATTR
    if (has_acl || has_attribute || has_trusted || c.default_acl) {
      if ((has_acl && setxattr(file.c_str(), "system.posix_acl_access",
                               acl.data(), acl.size(), 0) != 0) ||
          (has_attribute &&
           setxattr(file.c_str(), "user.scene", "keep", 4, 0) != 0) ||
          (has_trusted &&
           setxattr(file.c_str(), "trusted.scene", "root's", 6, 0) != 0) ||
          (c.default_acl &&
           setxattr(folder.c_str(), "system.posix_acl_default",
                    folder_default.data(), folder_default.size(), 0) != 0)) {
        std::printf(
            "note: %s skipped: this file system refuses ACLs or user "
            "attributes\n",
            c.what);
        continue;
      }
    }
#endif
    Setting s;
    s.user = c.runner;
    s.group = c.member_of;
    s.umask = c.umask;
    const ino_t before = inode_of(file);
    const Outcome r = run(kPanewheel, {"w.inc", "W", "3", "300"}, folder, s);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino == before, c.in_place)
        << c.what << (c.in_place ? ": not written in place" : ": not replaced");
    EXPECT_EQ(st.st_uid, c.want_owner) << c.what;
    EXPECT_EQ(st.st_gid, c.want_group) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.want_mode) << std::oct << c.what;
    EXPECT_EQ(attribute(file, "system.posix_acl_access"),
              has_acl ? acl : std::string())
        << c.what;
    EXPECT_EQ(attribute(file, "user.scene"), has_attribute ? "keep" : "")
        << c.what;
    EXPECT_EQ(attribute(file, "trusted.scene"), "") << c.what;
    EXPECT_NE(read_file(file), kOld) << c.what;
    EXPECT_EQ(entries(folder), only("w.inc")) << c.what;
  }
}

#if SCENEINC_HAVE_LGETXATTR
// What user `user`, a member of `group`, may do with `path`: 1 to read
// it, 2 to write it, asked of the kernel by a process of that user's.
int access_of(const std::string& path, uid_t user, gid_t group) {
  const pid_t pid = fork();
  if (pid == 0) {
    const gid_t groups[] = {group};
    if (setgroups(1, groups) != 0 || setgid(group) != 0 || setuid(user) != 0)
      _exit(0);
    int may = 0;
    for (const auto& [flag, bit] : {std::pair{O_RDONLY, 1}, {O_WRONLY, 2}}) {
      const int fd =
          open(path.c_str(), flag | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        may |= bit;
        close(fd);
      }
    }
    _exit(may);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 0;
}
#endif

#if SCENEINC_HAVE_LGETXATTR && SCENEINC_HAVE_PTRACE_SETOPTIONS
// At no moment of a run may another user open the new file, temporary or
// in place, for more than the old file let them: a descriptor opened in
// that moment keeps its rights after the rename.  The mode is the last
// thing a file takes where an ACL narrows it (the owning group's entry
// below the mask) or where the folder's default ACL names the stranger.
TEST(Replace, NoMomentOfARunOpensTheFileWider) {
  SKIP_WITHOUT_LINUX_FILE("ACLs");
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser can give files to other users";
  const struct {
    const char* what;
    mode_t mode;
    bool acl;           // the file's own: the owning group r--, mask rw-
    bool default_acl;   // the folder's: kOther rwx
    gid_t stranger_in;  // the group of the user who must not gain
  } cases[] = {
      {"a member of the group, which the file's ACL narrows", 0640, true, false,
       kShared},
      {"a user the folder's default ACL names, the file none", 0664, false,
       true, kOther},
      {"another user, the file its owner's alone", 0600, false, false, kOther},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string folder = dir.file("f"), file = dir.file("f/w.inc");
    ASSERT_TRUE(old_file_in_open_folder(folder, kNobody, kShared, c.mode));
    const std::string acl = sample_acl(), folder_default = sample_default_acl();
    if ((c.acl && setxattr(file.c_str(), "system.posix_acl_access", acl.data(),
                           acl.size(), 0) != 0) ||
        (c.default_acl &&
         setxattr(folder.c_str(), "system.posix_acl_default",
                  folder_default.data(), folder_default.size(), 0) != 0))
      GTEST_SKIP() << "this file system refuses ACLs";
    const int allowed = access_of(file, kOther, c.stranger_in);
    ASSERT_EQ(allowed & 2, 0) << c.what << ": the old file lets them write";
    std::string gained;
    const int status =
        traced_run({"w.inc", "W", "1", "300"}, folder, [&](pid_t) {
          for (const std::string& name : temps_in(folder))
            if (gained.empty() &&
                (access_of(folder + "/" + name, kOther, c.stranger_in) &
                 ~allowed) != 0)
              gained = name;
        });
    if (status < 0)
      GTEST_SKIP() << "runs cannot be traced here";
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(gained, "") << c.what << ": another user could open " << gained
                          << " for more than the old file allowed";
    EXPECT_EQ(access_of(file, kOther, c.stranger_in) & ~allowed, 0)
        << c.what << ": the new file lets another user do more";
    EXPECT_EQ(entries(folder), only("w.inc")) << c.what;
  }
}

#endif

#if SCENEINC_HAVE_LGETXATTR
// Wherever the platform file cannot carry an ACL, a file that has one
// is written in place: a new file in its stead would give the owning
// group what the mask allows, where the ACL gave it less.
TEST(Replace, AnACLTheNewFileCannotCarryGivesNoOneMore) {
  // The POSIX file sees an ACL through the C library's acl_get_fd, which
  // glibc lacks (it is libacl's): there the new file's group gets the
  // mask's rights, a known gap that shows as an expected failure and fails
  // the test once it is closed.
  constexpr bool kSeesAcls = SCENEINC_PLATFORM_SEES_ACLS;
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser can give files to other users";
  const struct {
    const char* what;
    uid_t runner;
    gid_t member_of;
  } cases[] = {
      {"root", 0, 0},
      {"the owner", kNobody, kShared},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string folder = dir.file("f"), file = dir.file("f/w.inc");
    ASSERT_TRUE(old_file_in_open_folder(folder, kNobody, kShared, 0640));
    const std::string acl = sample_acl();
    if (setxattr(file.c_str(), "system.posix_acl_access", acl.data(),
                 acl.size(), 0) != 0)
      GTEST_SKIP() << "this file system refuses ACLs";
    const int allowed = access_of(file, kOther, kShared);
    ASSERT_EQ(allowed & 2, 0) << c.what << ": the old file lets them write";
    Setting s;
    s.user = c.runner;
    s.group = c.member_of;
    const Outcome r = run(kPanewheel, {"w.inc", "W", "3", "300"}, folder, s);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_NE(read_file(file), kOld) << c.what;
    const int gained = access_of(file, kOther, kShared) & ~allowed;
    if (kSeesAcls) {
      EXPECT_EQ(gained, 0)
          << c.what << ": the new file lets a member of its group do more";
    } else {
      EXPECT_NE(gained, 0) << c.what
                           << ": the platform file cannot see ACLs here, yet "
                              "the group gained nothing: the gap is closed, "
                              "make this a plain test";
      if (gained != 0)
        std::printf(
            "expected failure: %s: the platform file cannot see ACLs "
            "here (no acl_get_fd in the C library), so the new file "
            "lets a member of its group do more\n",
            c.what);
    }
    EXPECT_EQ(entries(folder), only("w.inc")) << c.what;
  }
}

#endif

}  // namespace
