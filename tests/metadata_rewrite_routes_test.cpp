// Whole-file rewrites by the chain and the simple iterator replace the file a name leads to:
// through a symbolic link, a chain of links (long ones included) or a link into another folder
// the link stays as it was and the file behind it gets the new metadata, with its owner, group,
// permissions, times and extended attributes; a long name takes a temporary name that fits.
// The resolution of a name through its links, on its own: where it ends and how it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "metadata/metadata_file.h"
#include "support/edit_streams.h"
#include "support/metadata_objects.h"
#include "support/rewrite_routes.h"

namespace {

const std::string kTemp = ".metadata_edit";
// Far more than the 10 bytes of padding: the edit cannot be made in place.
const std::string kNewComment = "COMMENT=" + std::string(300, 'c');

using RewriteRoute = RouteTest;

TEST_P(RewriteRoute, Chain) {
  ChainPtr chain(VELL__metadata_chain_new());
  ASSERT_TRUE(VELL__metadata_chain_read(chain.get(), placed.name.c_str()));
  ChainIteratorPtr it(VELL__metadata_iterator_new());
  VELL__metadata_iterator_init(it.get(), chain.get());
  ASSERT_TRUE(VELL__metadata_iterator_next(it.get()));
  VELL__MetadataObject *vc = VELL__metadata_iterator_get_block(it.get());
  ASSERT_EQ(vc->type, VELL__METADATA_TYPE_VORBIS_COMMENT);
  ASSERT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(vc, text_entry(kNewComment.c_str()), true));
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

}  // namespace
