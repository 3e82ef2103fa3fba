#include "support/rewrite_routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/metadata_objects.h"
#include "support/stream_file.h"

namespace {

constexpr uid_t kUnprivileged = 65534;
constexpr mode_t kMode = 0640;

std::string folder_of(const std::string &path) {
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

const char *route_text(Route route) {
  switch (route) {
    case Route::kLink:
      return "Link";
    case Route::kChainOfTwo:
      return "ChainOfTwoLinks";
    case Route::kLinkIntoOtherFolder:
      return "LinkIntoOtherFolder";
    case Route::kOwnedFile:
      return "OwnedFile";
  }
  return "Unknown";
}

std::string route_name(const testing::TestParamInfo<Route> &info) { return route_text(info.param); }

void PrintTo(Route route, std::ostream *out) { *out << route_text(route); }

bool may_give_files_away() { return geteuid() == 0; }

testing::AssertionResult place_file(const ScratchDir &dir, Route route, const Bytes &contents,
                                    PlacedFile *placed) {
  *placed = PlacedFile{};
  placed->name = dir.path("song.vell");
  std::filesystem::create_directory(dir.path("links"));
  std::filesystem::create_directory(dir.path("music"));
  switch (route) {
    case Route::kLink:
      placed->real = dir.path("real.vell");
      placed->links = {{placed->name, "real.vell"}};
      break;
    case Route::kChainOfTwo:
      placed->real = dir.path("real.vell");
      placed->links = {{placed->name, "links/middle.vell"},
                       {dir.path("links/middle.vell"), "../real.vell"}};
      break;
    case Route::kLinkIntoOtherFolder:
      placed->real = dir.path("music/real.vell");
      placed->links = {{placed->name, placed->real}};
      break;
    case Route::kOwnedFile:
      placed->real = placed->name;
      break;
  }
  write_file(placed->real, contents);
  for (const auto &[link, target] : placed->links) {
    if (symlink(target.c_str(), link.c_str()) != 0) {
      return testing::AssertionFailure() << "cannot make the link " << link;
    }
  }
  if (route == Route::kOwnedFile && chown(placed->real.c_str(), kUnprivileged, kUnprivileged) != 0) {
    return testing::AssertionFailure() << "cannot give " << placed->real << " away";
  }
  const struct timespec times[2] = {{1300000000, 123456789}, {1400000000, 987654321}};
  if (chmod(placed->real.c_str(), kMode) != 0 ||
      utimensat(AT_FDCWD, placed->real.c_str(), times, 0) != 0 ||
      lstat(placed->real.c_str(), &placed->before) != 0) {
    return testing::AssertionFailure() << "cannot set up " << placed->real;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult kept_the_way(const PlacedFile &placed, const std::string &temp_suffix) {
  std::set<std::string> folders = {folder_of(placed.real)};
  for (const auto &[link, target] : placed.links) {
    folders.insert(folder_of(link));
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, error))) {
      return testing::AssertionFailure() << link << " is no longer a symbolic link";
    }
    if (std::filesystem::read_symlink(link, error).string() != target) {
      return testing::AssertionFailure() << link << " no longer leads to " << target;
    }
  }
  struct stat now;
  if (lstat(placed.real.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) {
    return testing::AssertionFailure() << placed.real << " is not a regular file";
  }
  if (now.st_uid != placed.before.st_uid || now.st_gid != placed.before.st_gid) {
    return testing::AssertionFailure() << placed.real << " is owned by " << now.st_uid << ":"
                                       << now.st_gid << " instead of " << placed.before.st_uid
                                       << ":" << placed.before.st_gid;
  }
  if ((now.st_mode & 07777) != (placed.before.st_mode & 07777)) {
    return testing::AssertionFailure() << placed.real << " has mode " << std::oct
                                       << (now.st_mode & 07777) << " instead of "
                                       << (placed.before.st_mode & 07777);
  }
  if (now.st_mtim.tv_sec != placed.before.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != placed.before.st_mtim.tv_nsec) {
    return testing::AssertionFailure() << placed.real << " lost its modification time";
  }
  for (const std::string &folder : folders) {
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.size() >= temp_suffix.size() &&
          name.compare(name.size() - temp_suffix.size(), temp_suffix.size(), temp_suffix) == 0) {
        return testing::AssertionFailure() << "temporary file left: " << entry.path().string();
      }
    }
  }
  return testing::AssertionSuccess();
}

Bytes route_stream() {
  return concat({stream_head(simple_layout({"TITLE=old"}, 10)), real_stream().frames});
}

testing::AssertionResult holds_added_comment(const std::string &path, const std::string &comment) {
  testing::AssertionResult audio = decodes_to_real_audio(read_file(path));
  if (!audio) return audio;
  VELL__MetadataObject *tags = nullptr;
  if (!VELL__metadata_get_tags(path.c_str(), &tags)) {
    return testing::AssertionFailure() << "no tags in " << path;
  }
  MetadataObjectPtr owned(tags);
  const std::vector<std::string> comments = vell_test::comments_of(tags);
  if (comments != std::vector<std::string>{"TITLE=old", comment}) {
    return testing::AssertionFailure() << path << " holds " << comments.size()
                                       << " comments, not the old one and the added one";
  }
  return testing::AssertionSuccess();
}

void RouteTest::SetUp() {
  ASSERT_TRUE(dir.ok());
  if (GetParam() == Route::kOwnedFile && !may_give_files_away()) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  ASSERT_TRUE(place_file(dir, GetParam(), route_stream(), &placed));
}
