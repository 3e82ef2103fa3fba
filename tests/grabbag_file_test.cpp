#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "grabbag/file.h"
#include "support/scratch_dir.h"

namespace {

mode_t mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(GrabbagFile, LastComponent) {
  const struct {
    const char *path, *component;
  } cases[] = {
      {"name.wav", "name.wav"}, {"dir/sub/name.wav", "name.wav"}, {"dir/", ""},
      {"C:\\music\\name.wav", "name.wav"}, {"a/b\\c", "b\\c"}, {"", ""}, {"/", ""},
  };
  for (const auto &c : cases) {
    const char *result = grabbag__file_last_component(c.path);
    EXPECT_STREQ(result, c.component) << c.path;
    // The result points into the given string.
    EXPECT_GE(result, c.path);
  }
}

TEST(GrabbagFile, QuerySizeIncludingPast2GiB) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(grabbag__file_query_size(dir.write("empty", "").c_str()), 0);
  EXPECT_EQ(grabbag__file_query_size(dir.write("five", "12345").c_str()), 5);
  EXPECT_EQ(grabbag__file_query_size(dir.path("missing").c_str()), -1);

  // A sparse file takes no room; its size is beyond what 32 bits can say.
  const std::string big = dir.write("big", "");
  const int64_t size = (int64_t{3} << 30) + 7;
  ASSERT_EQ(truncate(big.c_str(), size), 0);
  EXPECT_EQ(grabbag__file_query_size(big.c_str()), size);

  // What is not a regular file has no size that tells how much it holds, though it exists.
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &p : {fifo, dir.path("")}) {
    EXPECT_EQ(grabbag__file_query_size(p.c_str()), -1) << p;
    EXPECT_TRUE(grabbag__file_exists(p.c_str())) << p;
  }
  EXPECT_FALSE(grabbag__file_exists(dir.path("missing").c_str()));
}

TEST(GrabbagFile, RemoveIfSameTakesOnlyTheFileThatWasWritten) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const auto identity_of = [](const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "ab");
    const grabbag__FileIdentity identity = grabbag__file_identity_of(f);
    if (f != nullptr) std::fclose(f);
    return identity;
  };
  const std::string written = dir.write("written", "x");
  grabbag__FileIdentity identity = identity_of(written);
  EXPECT_TRUE(identity.is_regular_file);
  EXPECT_TRUE(grabbag__file_remove_if_same(written.c_str(), &identity));
  EXPECT_FALSE(exists(written));

  // Another file now standing at the name, or a link to the written one, stays.
  const std::string replaced = dir.write("replaced", "x");
  identity = identity_of(replaced);
  ASSERT_EQ(rename(dir.write("other", "y").c_str(), replaced.c_str()), 0);
  EXPECT_FALSE(grabbag__file_remove_if_same(replaced.c_str(), &identity));
  EXPECT_TRUE(exists(replaced));

  // Through symbolic links the file they lead to goes and the links stay; a file put at the end
  // of the links in the meantime stays too.
  const std::string target = dir.write("target", "x"), link = dir.path("link"), outer = dir.path("outer");
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  ASSERT_EQ(symlink("link", outer.c_str()), 0);
  identity = identity_of(outer);
  ASSERT_EQ(rename(dir.write("other", "y").c_str(), target.c_str()), 0);
  EXPECT_FALSE(grabbag__file_remove_if_same(outer.c_str(), &identity));
  EXPECT_TRUE(exists(target));
  identity = identity_of(outer);
  EXPECT_TRUE(grabbag__file_remove_if_same(outer.c_str(), &identity));
  EXPECT_FALSE(exists(target));
  EXPECT_TRUE(exists(link));
  EXPECT_TRUE(exists(outer));

  // A FIFO is never a written file to remove.
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int fd = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  FILE *f = fdopen(fd, "wb");
  identity = grabbag__file_identity_of(f);
  std::fclose(f);
  EXPECT_FALSE(identity.is_regular_file);
  EXPECT_FALSE(grabbag__file_remove_if_same(fifo.c_str(), &identity));
  EXPECT_TRUE(exists(fifo));
}

TEST(GrabbagFile, OpenIfSameOpensOnlyTheFileThatWasWritten) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string written = dir.write("written", "abc"), link = dir.path("link");
  ASSERT_EQ(symlink("written", link.c_str()), 0);
  FILE *f = std::fopen(written.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  const grabbag__FileIdentity identity = grabbag__file_identity_of(f);
  std::fclose(f);

  // Through a link, for writing: the descriptor is the written file's.
  bool is_other = true;
  FILE *opened = grabbag__file_fopen_if_same(link.c_str(), &identity, O_RDWR, &is_other);
  ASSERT_NE(opened, nullptr);
  EXPECT_FALSE(is_other);
  EXPECT_EQ(std::fputs("xyz", opened), 1);
  EXPECT_EQ(std::fclose(opened), 0);
  std::ifstream in(written);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "xyz");

  // Whatever else stands at the name is opened at most to be looked at, and never written: a
  // file renamed there, or a FIFO (which must not hold the open), or nothing at all.
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char *what;
    std::function<void()> put;
    bool other;
  } cases[] = {
      {"another file", [&] { ASSERT_EQ(std::rename(dir.write("o", "other").c_str(), written.c_str()), 0); }, true},
      {"a FIFO", [&] { ASSERT_EQ(std::rename(fifo.c_str(), written.c_str()), 0); }, true},
      {"nothing", [&] { ASSERT_EQ(unlink(written.c_str()), 0); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.put();
    EXPECT_EQ(grabbag__file_open_if_same(link.c_str(), &identity, O_WRONLY, &is_other), -1);
    EXPECT_EQ(is_other, c.other);
    if (!c.other) {
      EXPECT_EQ(errno, ENOENT);
    }
  }

  // A read-only file of the run's is opened for writing and keeps its mode. Root may write
  // anyway, so as root the open runs in a child process as the unprivileged user "nobody".
  const std::string read_only = dir.write("read-only", "r");
  f = std::fopen(read_only.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  const grabbag__FileIdentity read_only_identity = grabbag__file_identity_of(f);
  std::fclose(f);
  constexpr uid_t kNobody = 65534;
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(read_only.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(dir.path("").c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  const auto attempt = [&] {
    if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) std::_Exit(2);
    bool other = true;
    FILE *w = grabbag__file_fopen_if_same(read_only.c_str(), &read_only_identity, O_RDWR, &other);
    if (w == nullptr) std::_Exit(3);
    const bool wrote = std::fputs("w", w) >= 0 && std::fclose(w) == 0;
    std::_Exit(!wrote ? 4 : mode_of(read_only) != 0444 ? 5 : 0);
  };
  EXPECT_EXIT(attempt(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(mode_of(read_only), 0444u);

  // No regular file was written: nothing at any name is it.
  const grabbag__FileIdentity none{};
  EXPECT_EQ(grabbag__file_fopen_if_same(dir.write("plain", "p").c_str(), &none, O_RDONLY, &is_other), nullptr);
  EXPECT_TRUE(is_other);
}

TEST(GrabbagFile, ChangeStatsTouchesOnlyTheOwnerWriteBit) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir.write("f", "x");
  ASSERT_EQ(chmod(f.c_str(), 02754), 0);
  EXPECT_TRUE(grabbag__file_change_stats(f.c_str(), true));
  EXPECT_EQ(mode_of(f), 02554u);
  EXPECT_TRUE(grabbag__file_change_stats(f.c_str(), true));
  EXPECT_EQ(mode_of(f), 02554u);
  EXPECT_TRUE(grabbag__file_change_stats(f.c_str(), false));
  EXPECT_EQ(mode_of(f), 02754u);

  EXPECT_FALSE(grabbag__file_change_stats(dir.path("missing").c_str(), false));
  EXPECT_FALSE(exists(dir.path("missing")));

  // Through a symbolic link nothing changes: the target keeps its mode.
  const std::string link = dir.path("link");
  ASSERT_EQ(symlink(f.c_str(), link.c_str()), 0);
  EXPECT_FALSE(grabbag__file_change_stats(link.c_str(), true));
  EXPECT_EQ(mode_of(f), 02754u);
}

TEST(GrabbagFile, IsSameFile) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string a = dir.write("a", "same bytes");
  const std::string b = dir.write("b", "same bytes");
  const std::string hard = dir.path("hard"), soft = dir.path("soft"), missing = dir.path("missing");
  ASSERT_EQ(link(a.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), soft.c_str()), 0);
  const std::string dotted_path = dir.path("") + "./a";

  const struct {
    std::string first, second;
    bool same;
  } cases[] = {
      {a, a, true}, {a, dotted_path, true}, {a, hard, true}, {soft, a, true}, {hard, soft, true},
      {a, b, false}, {a, missing, false}, {missing, a, false}, {missing, missing, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(grabbag__file_is_same_file(c.first.c_str(), c.second.c_str()), c.same) << c.first << " " << c.second;
}

TEST(GrabbagFile, ForceRemove) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir.write("read-only", "x");
  ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  EXPECT_TRUE(grabbag__file_force_remove(f.c_str()));
  EXPECT_FALSE(exists(f));
  EXPECT_FALSE(grabbag__file_force_remove(f.c_str()));

  // A link goes; what it points to stays as it was.
  const std::string target = dir.write("target", "x"), link = dir.path("link");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(grabbag__file_force_remove(link.c_str()));
  EXPECT_FALSE(exists(link));
  EXPECT_TRUE(exists(target));
  EXPECT_EQ(mode_of(target), 0444u);
}

TEST(GrabbagFile, CopyModeAndTimes) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string src = dir.write("src", "in"), dst = dir.write("dst", "out");
  ASSERT_EQ(chmod(src.c_str(), 04751), 0);
  const struct timespec times[2] = {{1000000000, 5}, {1100000000, 7}};
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

  grabbag__file_copy_mode_and_times(src.c_str(), dst.c_str());
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  // The set-user-id bit is not a permission bit and is not carried over.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);

  // A destination that is a symbolic link is not followed.
  const std::string target = dir.write("target", "t"), link = dir.path("link");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  struct stat before, link_before;
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  ASSERT_EQ(lstat(link.c_str(), &link_before), 0);
  grabbag__file_copy_mode_and_times(src.c_str(), link.c_str());
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // Nor are the link's own times changed.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, link_before.st_mtim.tv_sec);

  // Given the identity of the file written, the change goes onto that file through the link,
  // and onto nothing else put at the name.
  FILE *written = std::fopen(link.c_str(), "r+b");
  ASSERT_NE(written, nullptr);
  const grabbag__FileIdentity identity = grabbag__file_identity_of(written);
  std::fclose(written);
  grabbag__file_copy_mode_and_times_to(src.c_str(), link.c_str(), &identity);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, link_before.st_mtim.tv_sec);
  EXPECT_TRUE(grabbag__file_copy_mode_and_times_to(src.c_str(), link.c_str(), &identity));
  const std::string other = dir.write("other", "o");
  ASSERT_EQ(chmod(other.c_str(), 0600), 0);
  ASSERT_EQ(std::rename(other.c_str(), target.c_str()), 0);
  // The caller learns that its file is no longer there.
  EXPECT_FALSE(grabbag__file_copy_mode_and_times_to(src.c_str(), link.c_str(), &identity));
  EXPECT_EQ(mode_of(target), 0600u);

  // A missing source changes nothing.
  grabbag__file_copy_mode_and_times(dir.path("missing").c_str(), target.c_str());
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(GrabbagFile, StandardStreams) {
  EXPECT_EQ(grabbag__file_make_stdin_binary(), stdin);
  EXPECT_EQ(grabbag__file_make_stdout_binary(), stdout);
}
