// Whole-file rewrites by the chain and the simple iterator replace the file a name leads to:
// through a symbolic link, a chain of links (long ones included) or a link into another folder
// the link stays as it was and the file behind it gets the new metadata, with its owner, group,
// permissions, times and extended attributes; a long name takes a temporary name that fits.
// The resolution of a name through its links, on its own: where it ends and how it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "metadata/metadata_file.h"
#include "support/child_check.h"
#include "support/edit_streams.h"
#include "support/metadata_objects.h"
#include "support/rewrite_routes.h"
#include "support/special_files.h"

namespace {

const std::string kTemp = ".metadata_edit";
// Far more than the 10 bytes of padding: the edit cannot be made in place.
const std::string kNewComment = "COMMENT=" + std::string(300, 'c');

// name (holding route_stream()) read into a chain, with comment added to its tags.
ChainPtr read_and_add(const std::string &name, const std::string &comment) {
  ChainPtr chain(VELL__metadata_chain_new());
  EXPECT_TRUE(VELL__metadata_chain_read(chain.get(), name.c_str()));
  ChainIteratorPtr it(VELL__metadata_iterator_new());
  VELL__metadata_iterator_init(it.get(), chain.get());
  EXPECT_TRUE(VELL__metadata_iterator_next(it.get()));
  VELL__MetadataObject *vc = VELL__metadata_iterator_get_block(it.get());
  EXPECT_EQ(vc->type, VELL__METADATA_TYPE_VORBIS_COMMENT);
  EXPECT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(vc, text_entry(comment.c_str()), true));
  return chain;
}

using RewriteRoute = RouteTest;

TEST_P(RewriteRoute, Chain) {
  ChainPtr chain = read_and_add(placed.name, kNewComment);
  ASSERT_TRUE(VELL__metadata_chain_check_if_tempfile_needed(chain.get(), true));

  ASSERT_TRUE(VELL__metadata_chain_write(chain.get(), true, true))
      << VELL__MetadataChainStatusNames[VELL__metadata_chain_get_status(chain.get())];
  EXPECT_TRUE(kept_the_way(placed, kTemp));
  EXPECT_TRUE(holds_added_comment(placed.real, kNewComment));
}

TEST_P(RewriteRoute, SimpleIterator) {
  {
    SimpleIteratorPtr it(VELL__metadata_simple_iterator_new());
    ASSERT_TRUE(VELL__metadata_simple_iterator_init(it.get(), placed.name.c_str(), false, true));
    ASSERT_TRUE(VELL__metadata_simple_iterator_next(it.get()));
    MetadataObjectPtr vc(VELL__metadata_simple_iterator_get_block(it.get()));
    ASSERT_NE(vc, nullptr);
    ASSERT_EQ(vc->type, VELL__METADATA_TYPE_VORBIS_COMMENT);
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(vc.get(), text_entry(kNewComment.c_str()), true));
    ASSERT_TRUE(VELL__metadata_simple_iterator_set_block(it.get(), vc.get(), true))
        << VELL__MetadataSimpleIteratorStatusNames[VELL__metadata_simple_iterator_get_status(it.get())];
    // The iterator goes on with the new file, through the link.
    MetadataObjectPtr again(VELL__metadata_simple_iterator_get_block(it.get()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->data.vorbis_comment.num_comments, 2u);
  }
  EXPECT_TRUE(kept_the_way(placed, kTemp));
  EXPECT_TRUE(holds_added_comment(placed.real, kNewComment));
}

INSTANTIATE_TEST_SUITE_P(Routes, RewriteRoute, testing::ValuesIn(kAllRoutes), route_name);

TEST(ResolveLinks, EndsAtTheFileOrFailsAsAnOpenWould) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string base = dir.path("");
  write_file(dir.path("file"), text_bytes("x"));
  ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0755), 0);
  const struct {
    const char *link, *target;
  } links[] = {{"plain", "file"},          {"sub/up", "../file"},   {"two", "sub/up"},
               {"absolute", nullptr},      {"dangling", "missing"}, {"loop1", "loop2"},
               {"loop2", "loop1"},         {"to-folder", "folder"}};
  for (const auto &l : links) {
    const std::string target = l.target != nullptr ? l.target : dir.path("file");
    ASSERT_EQ(symlink(target.c_str(), dir.path(l.link).c_str()), 0) << l.link;
  }
  const struct {
    const char *name;
    const char *resolved;  // relative to the scratch folder; null: the resolution fails
    int error;
  } cases[] = {
      {"file", "file", 0},          {"plain", "file", 0},
      {"two", "sub/../file", 0},    {"absolute", "file", 0},
      {"to-folder", "folder", 0},   {"missing", nullptr, ENOENT},
      {"dangling", nullptr, ENOENT}, {"loop1", nullptr, ELOOP},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char *resolved = nullptr;
    VELL__MetadataSimpleIteratorStatus status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
    errno = 0;
    const bool ok = VELL__metadata_resolve_links(dir.path(c.name).c_str(), &resolved, &status);
    if (c.resolved != nullptr) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(std::string(resolved), dir.path(c.resolved));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(resolved, nullptr);
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(status, VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE);
    }
    std::free(resolved);
  }
  // A relative name resolves relative to where it is named from.
  const std::string here = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(base.c_str()), 0);
  char *resolved = nullptr;
  VELL__MetadataSimpleIteratorStatus status = VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK;
  const bool ok = VELL__metadata_resolve_links("two", &resolved, &status);
  ASSERT_EQ(chdir(here.c_str()), 0);
  ASSERT_TRUE(ok);
  EXPECT_STREQ(resolved, "sub/../file");
  std::free(resolved);
}

// The temporary name beside a file: the file's name and the suffix where that fits the folder's
// 255-byte limit on a name, else the file's part cut to fit, never inside a UTF-8 character.
TEST(TempFileName, FitsTheFolder) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string cjk = [] {
    std::string s;
    for (int i = 0; i < 81; i++) s += "\xE9\x9F\xB3";
    return s;
  }();
  const struct {
    std::string name, suffix, temp;
  } rows[] = {
      {"a.vell", kTemp, "a.vell" + kTemp},
      {std::string(241, 'n'), kTemp, std::string(241, 'n') + kTemp},  // exactly 255 bytes
      {std::string(242, 'n'), kTemp, std::string(241, 'n') + kTemp},
      {std::string(242, 'n'), ".tmp,ve-ll+en'c", std::string(240, 'n') + ".tmp,ve-ll+en'c"},
      // 241 bytes would end inside the 81st character: 80 characters are kept.
      {cjk + ".vell", kTemp, cjk.substr(0, 240) + kTemp},
      {cjk + ".vell", ".tmp,ve-ll+en'c", cjk.substr(0, 240) + ".tmp,ve-ll+en'c"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name.size());
    for (const std::string &folder : {dir.path(""), std::string()}) {
      char *temp = VELL__metadata_temp_file_name((folder + row.name).c_str(), row.suffix.c_str());
      ASSERT_NE(temp, nullptr);
      EXPECT_EQ(std::string(temp), folder + row.temp);
      std::free(temp);
    }
  }
}

// A link that dangles by the time an open iterator rewrites the file: the rewrite fails as an
// open would, and neither a file nor a temporary file appears in the link's place.
TEST(ResolveLinks, IteratorRewriteThroughALinkThatNoLongerLeads) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string name = dir.path("song.vell"), real = dir.path("real.vell");
  write_file(real, route_stream());
  ASSERT_EQ(symlink("real.vell", name.c_str()), 0);
  SimpleIteratorPtr it(VELL__metadata_simple_iterator_new());
  ASSERT_TRUE(VELL__metadata_simple_iterator_init(it.get(), name.c_str(), false, false));
  ASSERT_TRUE(VELL__metadata_simple_iterator_next(it.get()));
  MetadataObjectPtr vc(VELL__metadata_simple_iterator_get_block(it.get()));
  ASSERT_NE(vc, nullptr);
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(vc.get(), text_entry(kNewComment.c_str()), true));
  ASSERT_EQ(rename(real.c_str(), dir.path("moved.vell").c_str()), 0);

  EXPECT_FALSE(VELL__metadata_simple_iterator_set_block(it.get(), vc.get(), true));
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(it.get()),
            VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE);
  struct stat st;
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(file_exists(real));
  EXPECT_FALSE(file_exists(name + kTemp));
  EXPECT_FALSE(file_exists(real + kTemp));
  EXPECT_EQ(read_file(dir.path("moved.vell")), route_stream());
}

// A FIFO or device put at the name after the chain read the stream, or after the simple iterator
// opened it, is neither written into nor replaced by the write, and the write does not wait for
// it: the chain fails as for a file that cannot be opened, the iterator, which holds the file
// it edits, as for a temporary file that cannot take the name.
TEST(RewriteOnlyTheFileOpened, WhatWasPutAtTheNameIsLeftAlone) {
  enum Writer { kChainInPlace, kChainRewrite, kIteratorRewrite };
  const struct {
    const char *what;
    Writer writer;
  } writes[] = {{"chain in place", kChainInPlace},
                {"chain through the temporary file", kChainRewrite},
                {"simple iterator through the temporary file", kIteratorRewrite}};
  for (const SpecialFile kind : {SpecialFile::kFifo, SpecialFile::kDevice}) {
    for (const auto &w : writes) {
      SCOPED_TRACE(std::string(special_file_text(kind)) + ", " + w.what);
      ScratchDir dir;
      const std::string name = dir.path("song.vell"), node = dir.path("node");
      write_file(name, route_stream());
      if (!make_special_file(kind, node)) {
        std::printf("not made here: %s\n", special_file_text(kind));
        continue;
      }
      // A short comment fits the 10 bytes of padding; kNewComment does not.
      const std::string comment = w.writer == kChainInPlace ? "A=1" : kNewComment;
      const auto check = [&] {
        if (w.writer == kIteratorRewrite) {
          SimpleIteratorPtr it(VELL__metadata_simple_iterator_new());
          ASSERT_TRUE(VELL__metadata_simple_iterator_init(it.get(), name.c_str(), false, false));
          ASSERT_TRUE(VELL__metadata_simple_iterator_next(it.get()));
          MetadataObjectPtr vc(VELL__metadata_simple_iterator_get_block(it.get()));
          ASSERT_NE(vc, nullptr);
          ASSERT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(vc.get(), text_entry(comment.c_str()), true));
          ASSERT_EQ(rename(node.c_str(), name.c_str()), 0);
          EXPECT_FALSE(VELL__metadata_simple_iterator_set_block(it.get(), vc.get(), true));
          EXPECT_EQ(VELL__metadata_simple_iterator_get_status(it.get()),
                    VELL__METADATA_SIMPLE_ITERATOR_STATUS_RENAME_ERROR);
          return;
        }
        ChainPtr chain = read_and_add(name, comment);
        ASSERT_EQ(VELL__metadata_chain_check_if_tempfile_needed(chain.get(), true), w.writer == kChainRewrite);
        ASSERT_EQ(rename(node.c_str(), name.c_str()), 0);
        EXPECT_FALSE(VELL__metadata_chain_write(chain.get(), true, false));
        EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE);
      };
      EXPECT_TRUE(holds_in_child(check, 20));
      EXPECT_TRUE(is_special_file(kind, name));
      EXPECT_FALSE(file_exists(name + kTemp));
    }
  }
}

// Whether a rewrite may replace a file is the caller's right to write that file, as for a write
// in place, whatever the size of the edit; a folder that cannot take the temporary file is told
// by the system's error of its creation. Checked under an unprivileged user's permissions; each
// file stays as it was, bytes, owner and mode.
TEST(RewriteOnlyTheFileOpened, RefusalsUnderTheCallersPermissions) {
  const uid_t *user = permission_bound_user();
  const struct {
    const char *what;
    mode_t folder_mode, file_mode;
    bool users_file;  // else the file stays root's (the test's own when not run as root)
    VELL__MetadataChainStatus status;
    int temp_file_error;
  } cases[] = {
      {"a file the user may not write, in a folder the user may", 0777, 0444, false,
       VELL__METADATA_CHAIN_STATUS_NOT_WRITABLE, 0},
      {"a file the user may write, in a folder the user may not", 0555, 0644, true,
       VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE, EACCES},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path("").c_str(), 0755), 0);
    const std::string folder = dir.path("folder"), name = folder + "/song.vell";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(name, route_stream());
    if (c.users_file && user != nullptr) {
      ASSERT_EQ(chown(name.c_str(), *user, *user), 0);
    }
    ASSERT_EQ(chmod(name.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    struct stat before;
    ASSERT_EQ(stat(name.c_str(), &before), 0);
    const auto check = [&] {
      ChainPtr chain = read_and_add(name, kNewComment);
      EXPECT_FALSE(VELL__metadata_chain_write(chain.get(), true, true));
      EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), c.status);
      EXPECT_EQ(VELL__metadata_chain_get_temp_file_error(chain.get()), c.temp_file_error);
    };
    EXPECT_TRUE(holds_in_child(check, 60, user));
    struct stat after;
    ASSERT_EQ(stat(name.c_str(), &after), 0);
    EXPECT_TRUE(read_file(name) == route_stream()) << "the file changed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_FALSE(file_exists(name + kTemp));
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);  // so that the folder can be removed
  }
}

}  // namespace
