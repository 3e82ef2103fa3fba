// The ways a name can lead to the file that a whole-file rewrite must replace, laid out in a
// scratch folder, and the check that the rewrite replaced that file and nothing on the way to it.
#ifndef TESTS_SUPPORT_REWRITE_ROUTES_H
#define TESTS_SUPPORT_REWRITE_ROUTES_H

#include <sys/stat.h>

#include <map>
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
  // song.vell -> <8 folders of 255-byte names>/hop.vell -> ../ x 8 + the same folders/real.vell:
  // joined as text the second link's name passes 4,096 bytes, the real path is half of that.
  kLongRelativeLinks,
  kLongName,        // a 242-byte name: with a temporary suffix it passes 255 bytes
  kCjkName,         // 81 three-byte UTF-8 characters and ".vell" (248 bytes)
  kWithAttributes,  // song.vell with a user. extended attribute and an access list
  // song.vell -> music/real.vell, without an access list in a folder whose default access list
  // would give a new file one
  kUnderDefaultList,
};
inline constexpr Route kAllRoutes[] = {
    Route::kLink,     Route::kChainOfTwo, Route::kLinkIntoOtherFolder, Route::kOwnedFile,        Route::kLongRelativeLinks,
    Route::kLongName, Route::kCjkName,    Route::kWithAttributes,      Route::kUnderDefaultList};
const char *route_text(Route route);
std::string route_name(const testing::TestParamInfo<Route> &info);
void PrintTo(Route route, std::ostream *out);

// Whether this process may give a file away to another user (the owned route needs it).
bool may_give_files_away();
// Whether files in dir take a user. extended attribute and an access list (the attribute route
// needs both).
bool takes_attributes(const ScratchDir &dir);

// The extended attributes of the file at path (not following a final link), by name; those of
// a security module (security.*) left out.
using Attributes = std::map<std::string, std::string>;
Attributes attributes_of(const std::string &path);

struct PlacedFile {
  std::string name;   // what the rewrite is given: "song.vell" (or the long name) in the scratch folder
  std::string given;  // the same relative to the scratch folder, for the programs
  std::string real;  // the regular file the name leads to
  std::vector<std::pair<std::string, std::string>> links;  // each link and its target text
  struct stat before;  // the real file's stats once placed
  Attributes attributes;  // the real file's extended attributes once placed
};

// Writes contents to the real file of the route (mode 0640, fixed times; for the owned route
// owner and group 65534, which needs may_give_files_away(); for the attribute route an
// attribute and an access list that keep the mode, and for the default list route the folder's
// list, which need takes_attributes()) and makes the route's links.
testing::AssertionResult place_file(const ScratchDir &dir, Route route, const Bytes &contents,
                                    PlacedFile *placed);

// After a rewrite: every link is still a link with its target text, the real file is a regular
// file with its owner, group, permission bits, modification time and extended attributes as
// before, and no name
// ending in temp_suffix is left in the folder of a link or of the real file.
testing::AssertionResult kept_the_way(const PlacedFile &placed, const std::string &temp_suffix);

// The stream every route's file starts as: the real stream's audio behind STREAMINFO, a
// VORBIS_COMMENT holding "TITLE=old" and 10 bytes of padding, too few for any sizeable edit.
Bytes route_stream();
// The file at path holds the real stream's audio (every sample and the MD5) and the comments
// "TITLE=old" and comment, in that order.
testing::AssertionResult holds_added_comment(const std::string &path, const std::string &comment);

// One test per route: the scratch folder with route_stream() placed along the route (the owned
// route is skipped where files cannot be given away, the attribute route where the filesystem
// takes no attributes).
class RouteTest : public testing::TestWithParam<Route> {
 protected:
  void SetUp() override;

  ScratchDir dir;
  PlacedFile placed;
};

#endif
