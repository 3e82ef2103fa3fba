/*
 * Sets up a file that is reached or protected in some special way, such as through symbolic links,
 * under a very long name, owned by another user or carrying extended attributes, and later checks
 * that a rewrite left all of that as it was. place_file builds the scene and records owner, mode,
 * times and attributes in a PlacedFile as its last steps. The test then rewrites the file, and
 * kept_the_way compares the disk with that record, reading attributes through the same
 * attributes_of. The fixture's SetUp skips routes the user or filesystem cannot support before it
 * places anything.
 */
#include "support/rewrite_routes.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <set>

#include "support/metadata_objects.h"
#include "support/stream_file.h"

namespace {

constexpr uid_t kUnprivileged = 65534;
// Agrees with access_list(), whose owner, mask and other entries also come to 0640, so setting the
// list leaves these mode bits unchanged.
constexpr mode_t kMode = 0640;

std::string folder_of(const std::string &path) {
  return std::filesystem::path(path).parent_path().string();
}

std::string repeated(const std::string &piece, int times) {
  std::string s;
  for (int i = 0; i < times; i++) s += piece;
  return s;
}

// Eight nested folders of 255-byte names, as a relative path ending in '/'.
std::string deep_folders() {
  // Each round adds 255 letters and a slash, so the result has 8 * 256 = 2048 characters.
  std::string path;
  for (char c = 'a'; c < 'i'; c++) path += std::string(255, c) + "/";
  return path;
}

const char kAttributeName[] = "user.vell.test";
const char kAccessList[] = "system.posix_acl_access";

// An access list in the attribute's binary form: the owner reads and writes, user 65534 reads,
// the owning group nothing; its mask (read) shows as the group bits of mode 0640, so that without
// the list the owning group could read.
std::string access_list() {
  // The rows are the owner, one named user, the owning group, the mask and everyone else, in the
  // ascending tag order the kernel insists on. Only the named user has a real id; the other rows
  // carry all ones. The packed value is 4 + 5 * 8 = 44 bytes.
  const struct {
    uint16_t tag, permissions;
    uint32_t id;
  } entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 4, 65534}, {0x04, 0, 0xFFFFFFFF}, {0x10, 4, 0xFFFFFFFF},
                 {0x20, 0, 0xFFFFFFFF}};
  std::string value;
  // Appends the low bytes of v, lowest first, whatever the host's byte order: put(65534, 4) gives
  // FE FF 00 00.
  const auto put = [&value](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) value.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  };
  put(2, 4);  // the format's version, little-endian like every field
  for (const auto &e : entries) {
    put(e.tag, 2);
    put(e.permissions, 2);
    put(e.id, 4);
  }
  return value;
}

bool give_attributes(const std::string &path) {
  const std::string list = access_list();
  // The stored value is the four letters without a terminating NUL. If this call fails, the access
  // list is not tried.
  return setxattr(path.c_str(), kAttributeName, "kept", 4, 0) == 0 &&
         setxattr(path.c_str(), kAccessList, list.data(), list.size(), 0) == 0;
}

// The same list as the default of a folder, which files made in it start with.
bool give_default_list(const std::string &folder) {
  const std::string list = access_list();
  return setxattr(folder.c_str(), "system.posix_acl_default", list.data(), list.size(), 0) == 0;
}

}  // namespace

const char *route_text(Route route) {
  // There is no default case, so a compiler that checks switches over enums can point out a route
  // added without a text.
  switch (route) {
    case Route::kLink:
      return "Link";
    case Route::kChainOfTwo:
      return "ChainOfTwoLinks";
    case Route::kLinkIntoOtherFolder:
      return "LinkIntoOtherFolder";
    case Route::kOwnedFile:
      return "OwnedFile";
    case Route::kLongRelativeLinks:
      return "LongRelativeLinks";
    case Route::kLongName:
      return "LongName";
    case Route::kCjkName:
      return "CjkName";
    case Route::kWithAttributes:
      return "WithAttributes";
    case Route::kUnderDefaultList:
      return "UnderDefaultList";
  }
  return "Unknown";
}

// The texts become part of test names, so they must be distinct and hold only letters and digits.
std::string route_name(const testing::TestParamInfo<Route> &info) { return route_text(info.param); }

void PrintTo(Route route, std::ostream *out) { *out << route_text(route); }

bool may_give_files_away() { return geteuid() == 0; }

bool takes_attributes(const ScratchDir &dir) {
  const std::string probe = dir.path("attribute-probe");
  write_file(probe, text_bytes("x"));
  chmod(probe.c_str(), kMode);
  // Tries the real operations instead of guessing from the filesystem's type. The default list
  // must come off again below, or folders and files made later in the scratch directory would
  // inherit it and change the other routes.
  const bool takes = give_attributes(probe) && give_default_list(dir.path(""));
  unlink(probe.c_str());
  removexattr(dir.path("").c_str(), "system.posix_acl_default");
  return takes;
}

Attributes attributes_of(const std::string &path) {
  Attributes attributes;
  // 65536 bytes is Linux's upper limit for a list of names and for a single value, so one call
  // each is enough. Names come back separated by NULs, hence the step of strlen + 1; a failed
  // listing returns -1 and leaves the map empty.
  std::string names(65536, '\0');
  const ssize_t size = llistxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char *name = names.data() + at;
    // A security module's labels are its own to give; the rewrite passes them on where it may.
    if (std::strncmp(name, "security.", 9) == 0) continue;
    std::string value(65536, '\0');
    const ssize_t length = lgetxattr(path.c_str(), name, value.data(), value.size());
    // An unreadable value still gets an entry, so the name takes part in the comparison.
    attributes[name] = length < 0 ? "<unreadable>" : value.substr(0, static_cast<size_t>(length));
  }
  return attributes;
}

testing::AssertionResult place_file(const ScratchDir &dir, Route route, const Bytes &contents,
                                    PlacedFile *placed) {
  *placed = PlacedFile{};
  // File names may have 255 bytes. The long name has 237 + 5 = 242 and the other 81 * 3 + 5 = 248,
  // so both are valid but leave only 13 and 7 bytes for a suffix. In the second, a cut at an
  // arbitrary byte can also split a three-byte character.
  placed->given = route == Route::kLongName  ? std::string(237, 'n') + ".vell"
                  : route == Route::kCjkName ? repeated("\xE9\x9F\xB3", 81) + ".vell"
                                             : "song.vell";
  placed->name = dir.path(placed->given);
  std::filesystem::create_directory(dir.path("links"));
  std::filesystem::create_directory(dir.path("music"));
  switch (route) {
    case Route::kLink:
      placed->real = dir.path("real.vell");
      placed->links = {{placed->name, "real.vell"}};
      break;
    case Route::kChainOfTwo:
      placed->real = dir.path("real.vell");
      // A relative target is resolved from the folder of its own link, so the second link needs
      // "../" to get out of links/.
      placed->links = {{placed->name, "links/middle.vell"},
                       {dir.path("links/middle.vell"), "../real.vell"}};
      break;
    case Route::kLinkIntoOtherFolder:
      placed->real = dir.path("music/real.vell");
      // The target is the full text of the real path, unlike the relative targets of the other
      // routes.
      placed->links = {{placed->name, placed->real}};
      break;
    case Route::kUnderDefaultList:
      placed->real = dir.path("music/real.vell");
      placed->links = {{placed->name, "music/real.vell"}};
      // Has to precede the writing of the file, which therefore may start with a list of its own;
      // that one is removed after the write.
      if (!give_default_list(dir.path("music"))) return testing::AssertionFailure() << "no default access list";
      break;
    case Route::kOwnedFile:
    case Route::kLongName:
    case Route::kCjkName:
    case Route::kWithAttributes:
      placed->real = placed->name;
      break;
    case Route::kLongRelativeLinks: {
      const std::string folders = deep_folders();
      std::filesystem::create_directories(dir.path(folders));
      placed->real = dir.path(folders + "real.vell");
      // The second target climbs eight folders and descends again: 24 + 2048 + 9 = 2081
      // characters. Each target fits Linux's 4096-byte path limit, but joining the link's
      // 2048-character folder with it gives at least 4129, which does not.
      placed->links = {{placed->name, folders + "hop.vell"},
                       {dir.path(folders + "hop.vell"), repeated("../", 8) + folders + "real.vell"}};
      break;
    }
  }
  write_file(placed->real, contents);
  // The file itself has no list: only a new file made in the folder would get one.
  if (route == Route::kUnderDefaultList && removexattr(placed->real.c_str(), kAccessList) != 0) {
    return testing::AssertionFailure() << "cannot take the access list from " << placed->real;
  }
  for (const auto &[link, target] : placed->links) {
    if (symlink(target.c_str(), link.c_str()) != 0) {
      return testing::AssertionFailure() << "cannot make the link " << link;
    }
  }
  if (route == Route::kOwnedFile && chown(placed->real.c_str(), kUnprivileged, kUnprivileged) != 0) {
    return testing::AssertionFailure() << "cannot give " << placed->real << " away";
  }
  // Access time first, then modification time. The nanoseconds use all nine digits, so a copy that
  // rounds to seconds or microseconds is noticed.
  const struct timespec times[2] = {{1300000000, 123456789}, {1400000000, 987654321}};
  // The order matters: chmod on a file that has an access list would alter the list's mask, so the
  // list comes second. The times follow the write, which would move them, and lstat records the
  // finished state.
  if (chmod(placed->real.c_str(), kMode) != 0 ||
      (route == Route::kWithAttributes && !give_attributes(placed->real)) ||
      utimensat(AT_FDCWD, placed->real.c_str(), times, 0) != 0 ||
      lstat(placed->real.c_str(), &placed->before) != 0) {
    return testing::AssertionFailure() << "cannot set up " << placed->real;
  }
  placed->attributes = attributes_of(placed->real);
  return testing::AssertionSuccess();
}

testing::AssertionResult kept_the_way(const PlacedFile &placed, const std::string &temp_suffix) {
  // Collects the folders of the file and of every link, each once, as the places to search for
  // leftovers.
  std::set<std::string> folders = {folder_of(placed.real)};
  for (const auto &[link, target] : placed.links) {
    folders.insert(folder_of(link));
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, error))) {
      return testing::AssertionFailure() << link << " is no longer a symbolic link";
    }
    // Compares the link's text, not where it ends up, so a link remade with another path to the
    // same file fails too.
    if (std::filesystem::read_symlink(link, error).string() != target) {
      return testing::AssertionFailure() << link << " no longer leads to " << target;
    }
  }
  struct stat now;
  // lstat does not follow links, so a symbolic link put in the file's place is caught here.
  if (lstat(placed.real.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) {
    return testing::AssertionFailure() << placed.real << " is not a regular file";
  }
  if (now.st_uid != placed.before.st_uid || now.st_gid != placed.before.st_gid) {
    return testing::AssertionFailure() << placed.real << " is owned by " << now.st_uid << ":"
                                       << now.st_gid << " instead of " << placed.before.st_uid
                                       << ":" << placed.before.st_gid;
  }
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  if ((now.st_mode & 07777) != (placed.before.st_mode & 07777)) {
    return testing::AssertionFailure() << placed.real << " has mode " << std::oct
                                       << (now.st_mode & 07777) << " instead of "
                                       << (placed.before.st_mode & 07777);
  }
  if (now.st_mtim.tv_sec != placed.before.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != placed.before.st_mtim.tv_nsec) {
    return testing::AssertionFailure() << placed.real << " lost its modification time";
  }
  const Attributes attributes = attributes_of(placed.real);
  if (attributes != placed.attributes) {
    // The two counts can be equal when only a value differs, so the names of lost, changed and
    // added attributes follow.
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << placed.real << " has " << attributes.size() << " extended attributes instead of "
            << placed.attributes.size() << ":";
    for (const auto &[name, value] : placed.attributes) {
      const auto found = attributes.find(name);
      if (found == attributes.end() || found->second != value) failure << " " << name << " lost or changed";
    }
    for (const auto &[name, value] : attributes)
      if (placed.attributes.count(name) == 0) failure << " " << name << " added";
    return failure;
  }
  for (const std::string &folder : folders) {
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // The length check keeps the subtraction from wrapping around for names shorter than the
      // suffix, which would make compare throw.
      if (name.size() >= temp_suffix.size() &&
          name.compare(name.size() - temp_suffix.size(), temp_suffix.size(), temp_suffix) == 0) {
        return testing::AssertionFailure() << "temporary file left: " << entry.path().string();
      }
    }
  }
  return testing::AssertionSuccess();
}

Bytes route_stream() {
  // The comment here must stay the same as the first one expected by holds_added_comment.
  return concat({stream_head(simple_layout({"TITLE=old"}, 10)), real_stream().frames});
}

testing::AssertionResult holds_added_comment(const std::string &path, const std::string &comment) {
  testing::AssertionResult audio = decodes_to_real_audio(read_file(path));
  if (!audio) return audio;
  VELL__MetadataObject *tags = nullptr;
  if (!VELL__metadata_get_tags(path.c_str(), &tags)) {
    return testing::AssertionFailure() << "no tags in " << path;
  }
  // Takes ownership at once, so the tags are freed on both returns below.
  MetadataObjectPtr owned(tags);
  const std::vector<std::string> comments = vell_test::comments_of(tags);
  // Demands exactly two comments in this order; a duplicate or a swap fails as well.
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
  // The attribute probe runs only for the two routes that need it, and before place_file, since it
  // briefly changes the scratch directory's default list.
  if ((GetParam() == Route::kWithAttributes || GetParam() == Route::kUnderDefaultList) && !takes_attributes(dir)) {
    GTEST_SKIP() << "the filesystem takes no user attribute or access list";
  }
  ASSERT_TRUE(place_file(dir, GetParam(), route_stream(), &placed));
}
