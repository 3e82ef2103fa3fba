// File support of the editing layers: the marker search, copies, the temporary file and saved
// file stats.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "metadata/metadata_file.h"
#include "support/edit_streams.h"

namespace {

using Status = VELL__MetadataSimpleIteratorStatus;

// Each case runs the search over an in-memory stream and checks its result and, on a find, where
// the stream is left. A 10-byte ID3v2 header may come before the marker; the search has to pass
// the tag it announces and look right behind it. A tag that is cut short or has a malformed size
// is a read error, while readable bytes without the marker are only not native.
TEST(MetadataFile, LocateFirstBlock) {
  const struct {
    const char *name;
    Bytes bytes;
    VELL__LocateResult result;
    // Offset just behind the four marker bytes, or -1 when it is not checked. ID3 sizes carry
    // seven bits per byte, so 0, 0, 1, 0x7F means 1 * 128 + 127 = 255, and the marker ends at 10 +
    // 255 + 4 = 269.
    int64_t position;  // after a find
  } cases[] = {
      {"marker", concat({text_bytes("vElL"), Bytes(4)}), VELL__LOCATE_FOUND, 4},
      {"tag of 255 bytes",
       concat({text_bytes("ID3"), Bytes{3, 0, 0}, Bytes{0, 0, 1, 0x7F}, Bytes(255, 1),
               text_bytes("vElL")}),
       VELL__LOCATE_FOUND, 269},
      {"empty tag", concat({text_bytes("ID3"), Bytes(3), Bytes(4), text_bytes("vElL")}),
       VELL__LOCATE_FOUND, 14},
      {"size byte with bit 7 set",
       concat({text_bytes("ID3"), Bytes(3), Bytes{0, 0x80, 0, 0}, text_bytes("vElL")}),
       VELL__LOCATE_READ_ERROR, -1},
      {"tag cut inside its size", concat({text_bytes("ID3"), Bytes(3), Bytes{0, 0}}),
       VELL__LOCATE_READ_ERROR, -1},
      {"3 bytes", text_bytes("vEl"), VELL__LOCATE_NOT_NATIVE, -1},
      {"other marker", text_bytes("RIFF...."), VELL__LOCATE_NOT_NATIVE, -1},
      {"tag without a marker behind it",
       concat({text_bytes("ID3"), Bytes(3), Bytes{0, 0, 0, 2}, Bytes(2), text_bytes("RIFF")}),
       VELL__LOCATE_NOT_NATIVE, -1},
  };
  const VELL__MetadataChainCallbacks cb = memory_callbacks();
  for (const auto &c : cases) {
    MemoryStream in(c.bytes);
    EXPECT_EQ(VELL__metadata_locate_first_block(&in, cb.read, cb.seek), c.result) << c.name;
    if (c.position >= 0) {
      EXPECT_EQ(in.position, c.position) << c.name;
    }
  }
}

TEST(MetadataFile, CopyByteCountAndToEnd) {
  const VELL__MetadataChainCallbacks cb = memory_callbacks();
  const Bytes source = audio_bytes(20000);
  {
    MemoryStream in(source), out;
    Status status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
    ASSERT_TRUE(VELL__metadata_copy_byte_count(&in, cb.read, &out, cb.write, 20000, &status));
    // 20000 bytes are more than two full pieces of 8192, so the last write has to be cut to the
    // remaining 20000 - 16384 = 3616.
    EXPECT_EQ(out.write_calls, (std::vector<size_t>{8192, 8192, 3616}));
    EXPECT_EQ(out.data, source);
    // The source is at its end by now, so a count of 0 must succeed without a read that could
    // fail, and without an empty write: the three earlier calls stay the only ones.
    ASSERT_TRUE(VELL__metadata_copy_byte_count(&in, cb.read, &out, cb.write, 0, &status));
    EXPECT_EQ(out.write_calls.size(), 3u);
  }
  {
    MemoryStream in(source), out;
    // Copying starts at the source's current position, not at its beginning, so 19000 bytes are
    // expected.
    in.position = 1000;
    Status status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
    ASSERT_TRUE(VELL__metadata_copy_to_end(&in, cb.read, cb.eof, &out, cb.write, &status));
    EXPECT_EQ(out.data, Bytes(source.begin() + 1000, source.end()));
  }
  // Failures: a source shorter than asked, a source that stops delivering before its end, and
  // a destination that stops accepting.
  struct Failure {
    const char *name;
    // Bytes each side handles before it stops, with -1 for no limit. 9000 and 10000 both lie past
    // the first 8192-byte piece, so the failure comes in the second one, after some data has
    // already been copied.
    int64_t read_budget, write_budget;
    bool to_end;
    Status status;
  };
  const Failure failures[] = {
      {"short source", -1, -1, false, VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR},
      {"stalled source", 9000, -1, true, VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR},
      {"full destination", -1, 10000, false, VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR},
      {"full destination to end", -1, 10000, true, VELL__METADATA_SIMPLE_ITERATOR_STATUS_WRITE_ERROR},
  };
  for (const Failure &f : failures) {
    MemoryStream in(source), out;
    in.read_budget = f.read_budget;
    out.write_budget = f.write_budget;
    Status status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
    // 20001 is one byte more than the source has, which makes the short source fail. With the full
    // destination the second write already passes 10000 bytes, so the write error comes before the
    // missing byte is noticed.
    const bool copied =
        f.to_end ? VELL__metadata_copy_to_end(&in, cb.read, cb.eof, &out, cb.write, &status)
                 : VELL__metadata_copy_byte_count(&in, cb.read, &out, cb.write, 20001, &status);
    EXPECT_FALSE(copied) << f.name;
    EXPECT_EQ(status, f.status) << f.name;
  }
}

// Follows one rewrite through open, write and finish, with a competing open in between, and then a
// second one that is discarded.
TEST(MetadataFile, TemporaryFileIsExclusiveAndReplacesInOneStep) {
  ScratchDir dir;
  const std::string name = dir.path("a.vell");
  write_file(name, text_bytes("old"));
  // 0640 differs from the 0600 of the temporary file, so the check after the replacement can tell
  // whose permissions the new file got.
  ASSERT_EQ(chmod(name.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(name.c_str(), &before), 0);

  FILE *temp = nullptr;
  char *tempname = nullptr;
  Status status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
  ASSERT_TRUE(VELL__metadata_open_temp_file(name.c_str(), &temp, &tempname, &status));
  EXPECT_EQ(std::string(tempname), name + ".metadata_edit");
  struct stat temp_stats;
  ASSERT_EQ(stat(tempname, &temp_stats), 0);
  EXPECT_EQ(temp_stats.st_mode & 0777, 0600u);
  // Nothing flushes these four bytes here, so they may still sit in the stdio buffer; reading the
  // file back later shows that finishing wrote them out.
  ASSERT_EQ(std::fwrite("new!", 1, 4, temp), 4u);

  // While it exists, a second rewrite cannot take the name.
  FILE *second = nullptr;
  char *second_name = nullptr;
  EXPECT_FALSE(VELL__metadata_open_temp_file(name.c_str(), &second, &second_name, &status));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(status, VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(second_name, nullptr);

  // Finishing takes an open handle on the old file besides its name. The handle stays the
  // caller's, which closes it afterwards whether the replacement worked or not.
  FILE *replaced = std::fopen(name.c_str(), "rb");
  ASSERT_NE(replaced, nullptr);
  ASSERT_TRUE(VELL__metadata_finish_temp_file(name.c_str(), replaced, &temp, &tempname, &status));
  std::fclose(replaced);
  EXPECT_EQ(temp, nullptr);
  EXPECT_EQ(tempname, nullptr);
  EXPECT_EQ(read_file(name), text_bytes("new!"));
  EXPECT_FALSE(file_exists(name + ".metadata_edit"));
  struct stat after;
  ASSERT_EQ(stat(name.c_str(), &after), 0);
  // Both files existed at the same time, so their inode numbers must differ. An equal number would
  // mean that the old file was overwritten in place instead of being replaced by the rename.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0640u);  // the old file's permissions, not owner-only

  // Discarding removes the temporary file made by this call and nothing else.
  ASSERT_TRUE(VELL__metadata_open_temp_file(name.c_str(), &temp, &tempname, &status));
  VELL__metadata_discard_temp_file(&temp, &tempname);
  EXPECT_FALSE(file_exists(name + ".metadata_edit"));
  EXPECT_EQ(read_file(name), text_bytes("new!"));
}

// The temporary name is already taken in three ways. The open must fail each time and must neither
// change what is there nor follow a link to write somewhere else.
TEST(MetadataFile, ExistingTemporaryNameIsLeftAlone) {
  ScratchDir dir;
  const std::string name = dir.path("b.vell"), taken = name + ".metadata_edit";
  const std::string target = dir.path("target");
  write_file(name, text_bytes("stream"));
  write_file(target, text_bytes("precious"));
  const struct {
    const char *what;
    bool link;
    const char *link_to;
  } cases[] = {{"leftover file", false, nullptr},
               {"link to a file", true, "target"},
               {"dangling link", true, "nowhere"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.link) {
      ASSERT_EQ(symlink(dir.path(c.link_to).c_str(), taken.c_str()), 0);
    } else {
      write_file(taken, text_bytes("leftover"));
    }
    FILE *temp = nullptr;
    char *tempname = nullptr;
    Status status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
    // Cleared so that EEXIST can only come from this round's call and not from the case before.
    errno = 0;
    EXPECT_FALSE(VELL__metadata_open_temp_file(name.c_str(), &temp, &tempname, &status));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(status, VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE);
    // This has to hold for the dangling link too, so the link itself counts here, not the file it
    // points to.
    EXPECT_TRUE(file_exists(taken));
    EXPECT_EQ(read_file(target), text_bytes("precious"));
    // An open that followed the dangling link would have created this file.
    EXPECT_FALSE(file_exists(dir.path("nowhere")));
    if (!c.link) {
      EXPECT_EQ(read_file(taken), text_bytes("leftover"));
    }
    // Removes the link and not its target. The name must be free again, since symlink fails on an
    // existing name.
    ASSERT_EQ(unlink(taken.c_str()), 0);
  }
}

TEST(MetadataFile, FailedReplacementLeavesTheFile) {
  ScratchDir dir;
  // The name holds a directory by the time of the rename: the temporary file goes, the
  // directory stays.
  const std::string name = dir.path("c.vell");
  write_file(name, text_bytes("stream"));
  // Opened before the unlink, because an open handle outlives the name on POSIX systems and the
  // finish call needs one.
  FILE *replaced = std::fopen(name.c_str(), "rb");
  ASSERT_NE(replaced, nullptr);
  ASSERT_EQ(unlink(name.c_str()), 0);
  // A regular file cannot be renamed over a directory, so the failure comes at the last step,
  // after the temporary file has been written.
  ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
  FILE *temp = nullptr;
  char *tempname = nullptr;
  Status status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
  ASSERT_TRUE(VELL__metadata_open_temp_file(name.c_str(), &temp, &tempname, &status));
  ASSERT_EQ(std::fwrite("x", 1, 1, temp), 1u);
  EXPECT_FALSE(VELL__metadata_finish_temp_file(name.c_str(), replaced, &temp, &tempname, &status));
  std::fclose(replaced);
  EXPECT_EQ(status, VELL__METADATA_SIMPLE_ITERATOR_STATUS_RENAME_ERROR);
  // The name is given up on failure as well, so the caller has nothing left to discard.
  EXPECT_EQ(tempname, nullptr);
  EXPECT_FALSE(file_exists(name + ".metadata_edit"));
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(MetadataFile, StatsRestoredToTheNanosecond) {
  ScratchDir dir;
  const std::string name = dir.path("d.vell");
  write_file(name, text_bytes("x"));
  ASSERT_EQ(chmod(name.c_str(), 0604), 0);
  // The first entry is the access time and the second the modification time. All four numbers
  // differ, so swapped times or dropped nanoseconds would show.
  const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  struct stat saved;
  ASSERT_TRUE(VELL__metadata_capture_file_stats(name.c_str(), &saved));
  struct stat unused;
  EXPECT_FALSE(VELL__metadata_capture_file_stats(dir.path("missing").c_str(), &unused));

  // The write moves the modification time and the chmod changes the mode, so the restore has both
  // to undo.
  write_file(name, text_bytes("changed"));
  ASSERT_EQ(chmod(name.c_str(), 0600), 0);
  VELL__metadata_restore_file_stats(name.c_str(), &saved);
  struct stat now;
  // Nothing reads the file between the restore and this stat, since a read may move the access
  // time.
  ASSERT_EQ(stat(name.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 0777, 0604u);
  EXPECT_EQ(now.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(now.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(now.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(now.st_atim.tv_nsec, 123456789);
}

}  // namespace
