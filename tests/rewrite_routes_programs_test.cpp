// The built programs' whole-file rewrites replace the file a name leads to: metavell adding a
// tag far bigger than the padding, and vell re-encoding a native file onto itself. Through a
// symbolic link, a chain of links or a link into another folder the links stay as they were;
// the file behind them holds the new stream with its owner, group, permissions and times.
#include <gtest/gtest.h>

#include <string>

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
  const ProgramRun r = run("metavell", {"--preserve-modtime", "--set-tag-from-file=COMMENT=big.txt", "song.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(kept_the_way(placed, ".metadata_edit"));
  EXPECT_TRUE(holds_added_comment(placed.real, "COMMENT=" + comment));
}

TEST_P(ProgramRewriteRoute, VellReencodesInPlace) {
  const ProgramRun r = run("vell", {"-f", "-8", "song.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(kept_the_way(placed, ".tmp,ve-ll+en'c"));
  const Bytes now = read_file(placed.real);
  EXPECT_NE(now, route_stream()) << "not re-encoded";
  EXPECT_TRUE(decodes_to_real_audio(now));
}

INSTANTIATE_TEST_SUITE_P(Routes, ProgramRewriteRoute, testing::ValuesIn(kAllRoutes), route_name);

}  // namespace
