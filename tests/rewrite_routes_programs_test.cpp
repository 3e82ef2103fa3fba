// The built programs' whole-file rewrites replace the file a name leads to: metavell adding a
// tag far bigger than the padding, and vell re-encoding a native file onto itself. Through a
// symbolic link, a chain of links or a link into another folder the links stay as they were;
// the file behind them holds the new stream with its owner, group, permissions, times and
// extended attributes; long links and long names are no obstacle. A device or FIFO is never
// replaced, and the temporary file of an in-place re-encode is private and synced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "support/edit_streams.h"
#include "support/program_run.h"
#include "support/rewrite_routes.h"

namespace {

class ProgramRewriteRoute : public RouteTest {
 protected:
  ProgramRun run(const std::string &program, const std::vector<std::string> &args) {
    return run_program(dir.path(""), program, args, "", 120);
  }
};

TEST_P(ProgramRewriteRoute, MetavellTagBiggerThanThePadding) {
  const std::string comment(70000, 'c');
  dir.write("big.txt", comment);
  const ProgramRun r =
      run("metavell", {"--preserve-modtime", "--set-tag-from-file=COMMENT=big.txt", placed.given});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(kept_the_way(placed, ".metadata_edit"));
  EXPECT_TRUE(holds_added_comment(placed.real, "COMMENT=" + comment));
}

TEST_P(ProgramRewriteRoute, VellReencodesInPlace) {
  const ProgramRun r = run("vell", {"-f", "-8", placed.given});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(kept_the_way(placed, ".tmp,ve-ll+en'c"));
  const Bytes now = read_file(placed.real);
  EXPECT_NE(now, route_stream()) << "not re-encoded";
  EXPECT_TRUE(decodes_to_real_audio(now));
}

INSTANTIATE_TEST_SUITE_P(Routes, ProgramRewriteRoute, testing::ValuesIn(kAllRoutes), route_name);

std::set<std::string> names_in(const std::string &folder) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// vell given one device node or FIFO as its input and output, directly or through a link,
// refuses at once: the node stays a node, the link a link, and nothing appears beside them.
TEST(VellOntoItself, ANodeIsNotReplaced) {
  const struct {
    const char *row;
    bool fifo;
    bool through_link;
  } rows[] = {{"device", false, false}, {"device behind a link", false, true}, {"FIFO", true, false},
              {"FIFO behind a link", true, true}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.row);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string node = dir.path("mynode");
    if (row.fifo) {
      ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
    } else if (geteuid() != 0 || mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
      std::cout << "[  NOTE    ] no device node can be made here; row " << row.row << " left out\n";
      continue;
    }
    const std::string given = row.through_link ? "lnode" : "mynode";
    if (row.through_link) {
      ASSERT_EQ(symlink("mynode", dir.path("lnode").c_str()), 0);
    }
    std::set<std::string> before = names_in(dir.path(""));
    // A FIFO without a writer would hold an open of it for reading forever.
    const ProgramRun r = run_program(dir.path(""), "vell",
                                     {"-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=1",
                                      "--bps=16", "--sample-rate=44100", "-o", given, given},
                                     "", 20);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(given + ": ERROR: "), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(row.fifo ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
    if (row.through_link) {
      ASSERT_EQ(lstat(dir.path("lnode").c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    before.insert({".run.out", ".run.err"});
    EXPECT_EQ(names_in(dir.path("")), before);
  }
}

// A FIFO put in the file's place once the new file is written, just before it would take the
// name, stays there: neither metavell's rewrite nor vell's in-place re-encode replaces it.
TEST(RewriteOntoItself, ANodePutThereMeanwhileStays) {
  const struct {
    const char *program;
    std::vector<std::string> args;
    const char *message;
  } rows[] = {{"metavell", {"--set-tag-from-file=COMMENT=big.txt", "song.vell"}, "RENAME_ERROR"},
              {"vell", {"-f", "-8", "song.vell"}, "back on top of original VELL file song.vell, keeping both"}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.program);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    write_file(dir.path("song.vell"), route_stream());
    dir.write("big.txt", std::string(70000, 'c'));
    ASSERT_EQ(mkfifo(dir.path("victim").c_str(), 0600), 0);
    const ProgramRun r =
        run_program(dir.path(""), row.program, row.args, "", 60,
                    with_io_shim({"VELL_SHIM_PATH=song.vell", "VELL_SHIM_RENAME_FROM=victim", "VELL_SHIM_RENAME_AT_FSYNC=1"}));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(dir.path("song.vell").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

// While a 0600 file is re-encoded in place, its temporary file is no more open than it; a sync
// that fails before the rename fails the file, which keeps its old contents and no temporary.
TEST(VellOntoItself, TemporaryFileIsPrivateAndSynced) {
  const std::string temp = std::string("song.vell") + ".tmp,ve-ll+en'c";
  const struct {
    const char *row;
    std::vector<std::string> shim;
    int status;
  } rows[] = {{"mode while encoding", {"VELL_SHIM_PATH=" + temp, "VELL_SHIM_MODE_FILE=mode.txt"}, 0},
              {"failed sync", {"VELL_SHIM_FAIL_FSYNC=1"}, 1}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.row);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string name = dir.path("song.vell");
    write_file(name, route_stream());
    ASSERT_EQ(chmod(name.c_str(), 0600), 0);
    // A umask that would let others read a file created with the usual 0666.
    const mode_t umask_before = umask(022);
    const ProgramRun r = run_program(dir.path(""), "vell", {"-f", "-8", "song.vell"}, "", 120, with_io_shim(row.shim));
    umask(umask_before);
    ASSERT_EQ(r.status, row.status) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(file_exists(dir.path(temp)));
    if (row.status == 0) {
      EXPECT_EQ(read_text(dir.path("mode.txt")), "600\n");
      EXPECT_TRUE(decodes_to_real_audio(read_file(name)));
    } else {
      EXPECT_NE(r.err.find("song.vell: ERROR writing output file " + temp + ": "), std::string::npos) << r.err;
      EXPECT_EQ(read_file(name), route_stream());
    }
  }
}

}  // namespace
