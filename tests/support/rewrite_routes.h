// The ways a name can lead to the file that a whole-file rewrite must replace, laid out in a
// scratch folder, and the check that the rewrite replaced that file and nothing on the way to it.
#ifndef TESTS_SUPPORT_REWRITE_ROUTES_H
#define TESTS_SUPPORT_REWRITE_ROUTES_H

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/edit_streams.h"

enum class Route {
  kLink,                 // song.vell -> real.vell
  kChainOfTwo,           // song.vell -> links/middle.vell -> ../real.vell (both relative)
  kLinkIntoOtherFolder,  // song.vell -> <absolute path>/music/real.vell
  kOwnedFile,            // song.vell itself, owned by an unprivileged user and group
};
inline constexpr Route kAllRoutes[] = {Route::kLink, Route::kChainOfTwo,
                                       Route::kLinkIntoOtherFolder, Route::kOwnedFile};
const char *route_text(Route route);
std::string route_name(const testing::TestParamInfo<Route> &info);
void PrintTo(Route route, std::ostream *out);

// Whether this process may give a file away to another user (the owned route needs it).
bool may_give_files_away();

struct PlacedFile {
  std::string name;  // what the rewrite is given: "song.vell" in the scratch folder
  std::string real;  // the regular file the name leads to
  std::vector<std::pair<std::string, std::string>> links;  // each link and its target text
  struct stat before;  // the real file's stats once placed
};

// Writes contents to the real file of the route (mode 0640, fixed times; for the owned route
// owner and group 65534, which needs may_give_files_away()) and makes the route's links.
testing::AssertionResult place_file(const ScratchDir &dir, Route route, const Bytes &contents,
                                    PlacedFile *placed);

// After a rewrite: every link is still a link with its target text, the real file is a regular
// file with its owner, group, permission bits and modification time as before, and no name
// ending in temp_suffix is left in the folder of a link or of the real file.
testing::AssertionResult kept_the_way(const PlacedFile &placed, const std::string &temp_suffix);

// The stream every route's file starts as: the real stream's audio behind STREAMINFO, a
// VORBIS_COMMENT holding "TITLE=old" and 10 bytes of padding, too few for any sizeable edit.
Bytes route_stream();
// The file at path holds the real stream's audio (every sample and the MD5) and the comments
// "TITLE=old" and comment, in that order.
testing::AssertionResult holds_added_comment(const std::string &path, const std::string &comment);

// One test per route: the scratch folder with route_stream() placed along the route (the owned
// route is skipped where files cannot be given away).
class RouteTest : public testing::TestWithParam<Route> {
 protected:
  void SetUp() override;

  ScratchDir dir;
  PlacedFile placed;
};

#endif
