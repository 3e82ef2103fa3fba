// Simple iterator: walking a file's blocks, every way a change is written (in place, into a
// neighbouring PADDING block, or by a whole-file rewrite), read-only files, and refusals.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>

#include "support/child_check.h"
#include "support/edit_streams.h"
#include "support/metadata_objects.h"

// Opening for update can be refused for one file, with a chosen error, to stand in for a
// read-only file system or a permission the test cannot take away (it may run as root).
namespace {
// Builds streams block by block in a scratch directory, drives the simple iterator over them, and
// parses the resulting bytes separately to check what was written. The edit test is a table: each
// row gives the starting padding, a change to run and the block list it must leave, and one loop
// checks bytes, inode and iterator position for all rows. The open family is replaced at link
// level, so a refusal set in the two globals below reaches any open for update that binds to those
// names. A status read clears the status, so the order of the status checks matters throughout.
std::string g_refused_path;
// Zero switches the refusal off. The value is global to the process, so a test that sets it has to
// put it back to zero before it expects an ordinary open for update to work.
int g_refused_errno = 0;
}  // namespace

extern "C" {
// Every name an open for update may be bound to: plain, large-file and fortified.
using OpenFunction = int (*)(const char *, int, ...);
// Decides on a refusal first and otherwise hands the call on to the next definition of name. The
// open variants below all end here, so the rule for refusing is written once.
static int refusing_open(const char *name, const char *path, int flags, mode_t mode) {
  // The errno test comes first, so while no refusal is set the string is not touched, even by
  // opens made before its constructor has run. The path is compared as text, so the same file
  // under another spelling is not refused. Opens with O_RDONLY pass, which lets a test read the
  // file back while updates are being refused.
  if (g_refused_errno != 0 && path == g_refused_path && (flags & O_ACCMODE) != O_RDONLY) {
    // A caller of open learns the reason from errno, so it has to be set along with the -1.
    errno = g_refused_errno;
    return -1;
  }
  // RTLD_NEXT looks past this program's own definition; calling open by name here would come
  // straight back to this function. The mode is passed even when the flags do not use it, which
  // the variadic open ignores.
  return reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name))(path, flags, mode);
}
// Reads the third argument only when the flags say that the caller passed one, since va_arg on an
// absent argument is undefined. O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is
// compared: a plain open of a directory must not count as O_TMPFILE. After this call the caller
// may only use va_end on its list.
static mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}
// The asm labels give these functions the C library's symbol names while their C++ names stay
// different, so they do not clash with what fcntl.h declares. A label has to stand on a
// declaration that comes before the definition.
int test_open(const char *path, int flags, ...) __asm__("open");
int test_open64(const char *path, int flags, ...) __asm__("open64");
// The fortified entry points take no mode argument at all, so they are declared with two
// parameters and not as variadic.
int test_open_2(const char *path, int flags) __asm__("__open_2");
int test_open64_2(const char *path, int flags) __asm__("__open64_2");
int test_open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  // The mode is taken out of the list before va_end, because the forwarding function takes it as
  // an ordinary parameter.
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return refusing_open("open", path, flags, mode);
}
int test_open64(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return refusing_open("open64", path, flags, mode);
}
// Forwards to the plain name, because refusing_open calls its target with three arguments and
// __open_2 takes two. There is no mode to hand on, hence 0.
int test_open_2(const char *path, int flags) { return refusing_open("open", path, flags, 0); }
int test_open64_2(const char *path, int flags) { return refusing_open("open64", path, flags, 0); }
}

namespace {

// Kept as plain uint32_t so that they compare with type numbers read from raw headers and mix with
// numbers such as 77 and 127 in the hand-made layouts.
constexpr uint32_t kStreamInfo = VELL__METADATA_TYPE_STREAMINFO;
constexpr uint32_t kPadding = VELL__METADATA_TYPE_PADDING;
constexpr uint32_t kApplication = VELL__METADATA_TYPE_APPLICATION;
constexpr uint32_t kVorbisComment = VELL__METADATA_TYPE_VORBIS_COMMENT;

using Status = VELL__MetadataSimpleIteratorStatus;

// Opens an iterator that is expected to succeed. A failure is recorded with the status name, but
// the iterator is still returned, so the test goes on to its next check. Tests that expect init to
// fail create their iterator by hand.
SimpleIteratorPtr open_iterator(const std::string &name, bool read_only = false,
                                bool preserve = false) {
  SimpleIteratorPtr it(VELL__metadata_simple_iterator_new());
  EXPECT_TRUE(VELL__metadata_simple_iterator_init(it.get(), name.c_str(), read_only, preserve))
      << VELL__MetadataSimpleIteratorStatusNames[VELL__metadata_simple_iterator_get_status(it.get())];
  return it;
}

// Tells an edit in place from a rewrite: a rewritten file is a new one put under the old name,
// with another inode, while an edit in place keeps the inode.
ino_t inode(const std::string &name) {
  struct stat st;
  EXPECT_EQ(stat(name.c_str(), &st), 0);
  return st.st_ino;
}

// Stands on the first block of type.
void go_to(VELL__MetadataSimpleIterator *it, uint32_t type) {
  // Rewinds to the first block before searching, so a block behind the current position is found
  // too. The prev call returns false on the first block, which ends the loop.
  while (VELL__metadata_simple_iterator_prev(it)) {
  }
  while (VELL__metadata_simple_iterator_get_block_type(it) != type) {
    // At the last block next returns false and the assertion leaves this function; without it the
    // loop would never end on a missing type. Only go_to is left, not the test that called it.
    ASSERT_TRUE(VELL__metadata_simple_iterator_next(it)) << "no block of type " << type;
  }
}

// The length is that of the whole block body, including the 4-byte id, so application(20) carries
// 16 bytes of data. It must be at least 4, or the unsigned subtraction wraps.
MetadataObjectPtr application(uint32_t length) {
  MetadataObjectPtr app = new_object(kApplication);
  std::memcpy(app->data.application.id, "test", 4);
  Bytes data = audio_bytes(length - 4, 9);
  // The data vector ends with this function while the object lives on, hence the true that asks
  // for a copy.
  EXPECT_TRUE(VELL__metadata_object_application_set_data(app.get(), data.data(), length - 4, true));
  return app;
}

// The VORBIS_COMMENT block read from the file, changed by delta bytes (its one comment grows
// or shrinks).
MetadataObjectPtr resized_comments(VELL__MetadataSimpleIterator *it, int delta) {
  // Each call to get_block yields an object that the caller owns, so it goes straight into a
  // MetadataObjectPtr.
  MetadataObjectPtr vc(VELL__metadata_simple_iterator_get_block(it));
  EXPECT_NE(vc, nullptr);
  const std::string old_entry = entry_text(vc->data.vorbis_comment.comments[0]);
  // With delta 5 the old text is kept and five 'y' are added; with delta -9 the 28-byte TITLE
  // entry loses its last 9 characters and keeps 19. An entry's length prefix has a fixed size, so
  // the block length moves by exactly delta. A shrink must leave the name and '=' in place.
  const std::string entry = old_entry.substr(0, old_entry.size() + (delta < 0 ? delta : 0)) +
                            std::string(delta > 0 ? delta : 0, 'y');
  EXPECT_TRUE(VELL__metadata_object_vorbiscomment_set_comment(vc.get(), 0, text_entry(entry.c_str()), true));
  return vc;
}

// One row of the edit table: how the file starts, what is done to it, and what has to be found
// afterwards.
struct ChangeCase {
  const char *name;
  int64_t padding;  // the PADDING block after the VORBIS_COMMENT block; none when negative
  // Makes the change with the iterator on the VORBIS_COMMENT block; the block written, if any.
  std::function<MetadataObjectPtr(VELL__MetadataSimpleIterator *)> change;
  // True when the file must keep both its inode and its size, false when it must have been
  // replaced by a new file.
  bool in_place;
  // STREAMINFO is left out, since the test puts it in front of every list itself.
  std::vector<std::pair<uint32_t, int64_t>> expected;  // type and length relative to the old
                                                       // VORBIS_COMMENT length (for type 4)
  uint32_t lands_on;                                   // block type the iterator stands on
};

// Each helper lambda takes the numbers of a row and returns the closure that the test runs later.
// The closures capture by value because the helper's parameters are gone by then.
std::vector<ChangeCase> change_cases() {
  // Grows or shrinks the comment block by delta and writes it over the old one. The written block
  // is returned so that the test can compare it with what the iterator reads back.
  auto set = [](int delta, bool use_padding) {
    return [=](VELL__MetadataSimpleIterator *it) {
      MetadataObjectPtr vc = resized_comments(it, delta);
      EXPECT_TRUE(VELL__metadata_simple_iterator_set_block(it, vc.get(), use_padding))
          << VELL__MetadataSimpleIteratorStatusNames[VELL__metadata_simple_iterator_get_status(it)];
      return vc;
    };
  };
  // Adds an APPLICATION block behind the comment block, always allowing padding to be used, so
  // only the sizes decide between an edit in place and a rewrite.
  auto insert = [](uint32_t length) {
    return [=](VELL__MetadataSimpleIterator *it) {
      MetadataObjectPtr app = application(length);
      EXPECT_TRUE(VELL__metadata_simple_iterator_insert_block_after(it, app.get(), true));
      return app;
    };
  };
  // Moves to the block to delete, since the test leaves the iterator on the comment block. The
  // empty pointer it returns tells the test that there is no written block to compare.
  auto remove = [](bool use_padding, uint32_t which) {
    return [=](VELL__MetadataSimpleIterator *it) {
      go_to(it, which);
      EXPECT_TRUE(VELL__metadata_simple_iterator_delete_block(it, use_padding));
      return MetadataObjectPtr();
    };
  };
  // The sizes sit around the 4 bytes a block header takes. Growth by d into padding of p bytes
  // works in place when d is at most p, or exactly p + 4, which uses up the header as well: 8
  // bytes into a padding of 4. Growth by 5 would leave 3 bytes, too few for a header, so the file
  // is rewritten. A shrink by 9 leaves a padding of 9 - 4 = 5; a shrink by 3 cannot leave one. An
  // insert of 20 needs a padding of exactly 20, or at least 24.
  return {
      {"same size", 10, set(0, true), true, {{kVorbisComment, 0}, {kPadding, 10}}, kVorbisComment},
      {"growth absorbs the whole padding", 4, set(8, true), true, {{kVorbisComment, 8}},
       kVorbisComment},
      {"growth 1 byte short of the padding", 4, set(5, true), false,
       {{kVorbisComment, 5}, {kPadding, 4}}, kVorbisComment},
      {"growth leaves 4 bytes of padding", 10, set(6, true), true,
       {{kVorbisComment, 6}, {kPadding, 4}}, kVorbisComment},
      {"growth leaves an empty padding", 10, set(10, true), true,
       {{kVorbisComment, 10}, {kPadding, 0}}, kVorbisComment},
      {"growth without use_padding", 10, set(6, false), false,
       {{kVorbisComment, 6}, {kPadding, 10}}, kVorbisComment},
      {"growth of the last block", -1, set(6, true), false, {{kVorbisComment, 6}}, kVorbisComment},
      {"shrink by 3", 10, set(-3, true), false, {{kVorbisComment, -3}, {kPadding, 10}},
       kVorbisComment},
      {"shrink by 4 leaves an empty padding", 10, set(-4, true), true,
       {{kVorbisComment, -4}, {kPadding, 0}, {kPadding, 10}}, kVorbisComment},
      {"shrink of the last block by 9", -1, set(-9, true), true,
       {{kVorbisComment, -9}, {kPadding, 5}}, kVorbisComment},
      {"insert into a padding of its size", 20, insert(20), true,
       {{kVorbisComment, 0}, {kApplication, 20}}, kApplication},
      {"insert with 3 bytes to spare", 23, insert(20), false,
       {{kVorbisComment, 0}, {kApplication, 20}, {kPadding, 23}}, kApplication},
      {"insert with 4 bytes to spare", 24, insert(20), true,
       {{kVorbisComment, 0}, {kApplication, 20}, {kPadding, 0}}, kApplication},
      {"insert after the last block", -1, insert(20), false,
       {{kVorbisComment, 0}, {kApplication, 20}}, kApplication},
      {"delete the last block", 10, remove(false, kPadding), false, {{kVorbisComment, 0}},
       kVorbisComment},
      {"delete a middle block", 10, remove(false, kVorbisComment), false, {{kPadding, 10}},
       kStreamInfo},
      {"delete into padding", 10, remove(true, kVorbisComment), true,
       {{kPadding, 0x10000 /* the comment block's length */}, {kPadding, 10}}, kStreamInfo},
  };
}

TEST(MetadataSimpleIterator, ChangesInPlaceAndByRewrite) {
  const std::vector<std::string> comments = {"TITLE=a title of some length"};
  // Built here with the vendor text "test vendor", so simple_layout has to use the same vendor for
  // the expected lengths to be right.
  const uint32_t vc_length =
      static_cast<uint32_t>(vorbis_comment_body("test vendor", comments).size());
  for (const ChangeCase &c : change_cases()) {
    // A tag of 40 bytes in front of the stream shifts every block, which shows up any edit that
    // takes offsets from the stream marker instead of the start of the file. The value -1 means no
    // tag.
    for (const int64_t id3 : {int64_t{-1}, int64_t{40}}) {
      SCOPED_TRACE(std::string(c.name) + (id3 >= 0 ? " behind a tag" : ""));
      ScratchDir dir;
      const std::string name = dir.path("s.vell");
      // Uses real frames behind the metadata so that the edited file can be decoded, not only
      // compared.
      const Bytes original =
          concat({stream_head(simple_layout(comments, c.padding), id3), real_stream().frames});
      write_file(name, original);
      const ino_t old_inode = inode(name);
      SimpleIteratorPtr it = open_iterator(name);
      go_to(it.get(), kVorbisComment);
      MetadataObjectPtr written = c.change(it.get());

      // The file is read while the iterator is still open, so the change has to have reached the
      // file by the time the call returns, not only when the iterator is deleted.
      const Bytes result = read_file(name);
      EXPECT_EQ(inode(name) == old_inode, c.in_place);
      if (c.in_place) {
        EXPECT_EQ(result.size(), original.size());
      }
      std::vector<BlockShape> expected = {{kStreamInfo, 34, false}};
      for (const auto &[type, length] : c.expected) {
        // Turns a row's number into a body length. The title is 28 bytes and the vendor 11, so the
        // comment body is 4 + 11 + 4 + 4 + 28 = 51 bytes and {kVorbisComment, 8} expects 59. For
        // other types the number is the length itself, except 0x10000, which stands for the old 51
        // bytes.
        const int64_t actual = length == 0x10000 ? vc_length
                               : type == kVorbisComment ? vc_length + length
                                                        : length;
        expected.push_back({type, static_cast<uint32_t>(actual), false});
      }
      // Exactly one block may carry the last-block flag, and which one depends on the row, so it
      // is set once the list is complete.
      expected.back().is_last = true;
      const StreamShape before = parse_shape(original), after = parse_shape(result);
      EXPECT_EQ(describe(after.blocks), describe(expected));
      // Everything up to and including the 4-byte marker must be unchanged, which covers the tag
      // in the second round.
      EXPECT_EQ(Bytes(result.begin(), result.begin() + after.marker_offset + 4),
                Bytes(original.begin(), original.begin() + before.marker_offset + 4));
      // A rewrite moves the audio, so each file is read from its own audio offset.
      EXPECT_EQ(Bytes(result.begin() + after.audio_offset, result.end()),
                Bytes(original.begin() + before.audio_offset, original.end()));
      EXPECT_TRUE(decodes_to_real_audio(result));

      // The iterator stands where the change leaves it, on a block that reads back.
      EXPECT_EQ(VELL__metadata_simple_iterator_get_block_type(it.get()), c.lands_on);
      MetadataObjectPtr current(VELL__metadata_simple_iterator_get_block(it.get()));
      ASSERT_NE(current, nullptr);
      if (written) {
        EXPECT_TRUE(VELL__metadata_object_is_equal(current.get(), written.get()));
      }
      // Its offset is the block's place in the file.
      const int64_t offset = VELL__metadata_simple_iterator_get_block_offset(it.get());
      // An assertion rather than an expectation, because the next line indexes the result with
      // this offset.
      ASSERT_LT(offset + 4, static_cast<int64_t>(result.size()));
      // The top bit of the first header byte is the last-block flag; the mask leaves the type.
      EXPECT_EQ(result[offset] & 0x7Fu, c.lands_on);
      // Every block still reads.
      go_to(it.get(), kStreamInfo);
      // The body runs before next is called so that the first block is read as well.
      do {
        MetadataObjectPtr block(VELL__metadata_simple_iterator_get_block(it.get()));
        EXPECT_NE(block, nullptr);
      } while (VELL__metadata_simple_iterator_next(it.get()));
      // Neither a rewrite nor an edit in place may leave its temporary file behind.
      EXPECT_FALSE(file_exists(name + ".metadata_edit"));
    }
  }
}

TEST(MetadataSimpleIterator, WalksEveryBlock) {
  ScratchDir dir;
  const std::string name = dir.path("w.vell");
  // One block of each named type plus type 77, which has no name here, so the walk also covers a
  // block that can only be handled as raw bytes.
  const std::vector<RawBlock> layout = {
      {kStreamInfo, streaminfo_body()},
      {kApplication, application_body("abcd", {1, 2, 3})},
      {VELL__METADATA_TYPE_SEEKTABLE, seektable_body({{0, 0, 4096}})},
      {kVorbisComment, vorbis_comment_body("v", {"A=1"})},
      {VELL__METADATA_TYPE_PICTURE, picture_body(3, "image/png", "", 1, 1, 24, 0, {1})},
      {VELL__METADATA_TYPE_CUESHEET, cuesheet_body("", 0, false, {})},
      {77, {1, 2}},
      {kPadding, Bytes(5)}};
  const Bytes file = concat({stream_head(layout, 10), audio_bytes(100)});
  write_file(name, file);
  const StreamShape shape = parse_shape(file);

  SimpleIteratorPtr it = open_iterator(name, true);
  EXPECT_FALSE(VELL__metadata_simple_iterator_is_writable(it.get()));
  // Standing on the first block is not an error; prev just returns false and the iterator stays
  // there.
  EXPECT_FALSE(VELL__metadata_simple_iterator_prev(it.get()));
  uint8_t id[4];
  EXPECT_FALSE(VELL__metadata_simple_iterator_get_application_id(it.get(), id));
  // The first read returns the error and clears it, which is why the same call on the next line
  // must give OK.
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(it.get()), VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(it.get()), VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK);

  // The first header follows the 4-byte marker. Reported offsets are those of block headers, not
  // of bodies.
  int64_t offset = static_cast<int64_t>(shape.marker_offset) + 4;
  std::vector<int64_t> offsets;
  for (size_t i = 0; i < layout.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(VELL__metadata_simple_iterator_get_block_type(it.get()), layout[i].type);
    EXPECT_EQ(VELL__metadata_simple_iterator_get_block_length(it.get()), layout[i].body.size());
    EXPECT_EQ(VELL__metadata_simple_iterator_is_last(it.get()), i + 1 == layout.size());
    EXPECT_EQ(VELL__metadata_simple_iterator_get_block_offset(it.get()), offset);
    offsets.push_back(offset);
    if (layout[i].type == kApplication) {
      ASSERT_TRUE(VELL__metadata_simple_iterator_get_application_id(it.get(), id));
      EXPECT_EQ(std::memcmp(id, "abcd", 4), 0);
    }
    MetadataObjectPtr block(VELL__metadata_simple_iterator_get_block(it.get()));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->length, layout[i].body.size());
    // Moves on by header and body: STREAMINFO with its 34 bytes puts the next header 38 bytes
    // further.
    offset += 4 + static_cast<int64_t>(layout[i].body.size());
    // On the last block next returns false and leaves the iterator there, which the backward walk
    // relies on.
    EXPECT_EQ(VELL__metadata_simple_iterator_next(it.get()), i + 1 < layout.size());
  }
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(it.get()), VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK);
  // The test i-- > 0 compares before it decrements, so with 8 blocks the body sees 6 down to 0 and
  // the unsigned index never wraps inside it. It starts at 6 because the iterator already stands
  // on block 7.
  for (size_t i = layout.size() - 1; i-- > 0;) {
    ASSERT_TRUE(VELL__metadata_simple_iterator_prev(it.get()));
    EXPECT_EQ(VELL__metadata_simple_iterator_get_block_offset(it.get()), offsets[i]);
    EXPECT_EQ(VELL__metadata_simple_iterator_get_block_type(it.get()), layout[i].type);
  }
  EXPECT_FALSE(VELL__metadata_simple_iterator_prev(it.get()));
}

TEST(MetadataSimpleIterator, Refusals) {
  ScratchDir dir;
  const std::string name = dir.path("r.vell");
  const Bytes original = concat({stream_head(simple_layout({"A=1"}, 10)), audio_bytes(100)});
  write_file(name, original);
  SimpleIteratorPtr it = open_iterator(name);
  ASSERT_TRUE(VELL__metadata_simple_iterator_is_writable(it.get()));
  // Every call clears the status, so each refusal below is followed by exactly one read, and a
  // leftover error would show in the read after it.
  auto status = [&] { return VELL__metadata_simple_iterator_get_status(it.get()); };

  MetadataObjectPtr info = new_object(kStreamInfo);
  MetadataObjectPtr vc = new_object(kVorbisComment);
  // The iterator stands on STREAMINFO here, which can be neither replaced by another type nor
  // deleted.
  EXPECT_FALSE(VELL__metadata_simple_iterator_set_block(it.get(), vc.get(), true));
  EXPECT_EQ(status(), VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  EXPECT_FALSE(VELL__metadata_simple_iterator_delete_block(it.get(), true));
  EXPECT_EQ(status(), VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  ASSERT_TRUE(VELL__metadata_simple_iterator_next(it.get()));
  // Away from the first block the rule is turned round: STREAMINFO may not be written or inserted
  // there.
  EXPECT_FALSE(VELL__metadata_simple_iterator_set_block(it.get(), info.get(), true));
  EXPECT_EQ(status(), VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  EXPECT_FALSE(VELL__metadata_simple_iterator_insert_block_after(it.get(), info.get(), true));
  EXPECT_EQ(status(), VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  // A block whose length does not match its body is never written.
  vc->length += 3;
  EXPECT_FALSE(VELL__metadata_simple_iterator_set_block(it.get(), vc.get(), true));
  EXPECT_EQ(status(), VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  EXPECT_FALSE(VELL__metadata_simple_iterator_insert_block_after(it.get(), vc.get(), false));
  EXPECT_EQ(status(), VELL__METADATA_SIMPLE_ITERATOR_STATUS_ILLEGAL_INPUT);
  EXPECT_EQ(status(), VELL__METADATA_SIMPLE_ITERATOR_STATUS_OK);
  EXPECT_EQ(read_file(name), original);

  // A rewrite whose temporary name is taken fails and leaves both files alone.
  write_file(name + ".metadata_edit", text_bytes("leftover"));
  // Padding is not allowed for this insert, so it can only be done by a rewrite, which needs the
  // temporary name that is taken.
  MetadataObjectPtr app = application(30);
  EXPECT_FALSE(VELL__metadata_simple_iterator_insert_block_after(it.get(), app.get(), false));
  EXPECT_EQ(status(), VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE);
  EXPECT_EQ(read_file(name), original);
  EXPECT_EQ(read_file(name + ".metadata_edit"), text_bytes("leftover"));

  struct OpenCase {
    const char *name;
    Bytes bytes;
    Status status;
  };
  // The byte 0xFF is the last-block flag 0x80 together with type 127. The cut header holds one of
  // the four header bytes, so reading fails before any type can be judged.
  const OpenCase opens[] = {
      {"not native", text_bytes("RIFF----WAVEfmt "), VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_A_VELL_FILE},
      {"type 127 first", concat({text_bytes("vElL"), Bytes{0xFF, 0, 0, 0}}),
       VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA},
      {"cut header", concat({text_bytes("vElL"), Bytes{0x80}}), VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR},
  };
  for (const OpenCase &o : opens) {
    const std::string path = dir.path("bad.vell");
    write_file(path, o.bytes);
    SimpleIteratorPtr bad(VELL__metadata_simple_iterator_new());
    EXPECT_FALSE(VELL__metadata_simple_iterator_init(bad.get(), path.c_str(), false, false)) << o.name;
    EXPECT_EQ(VELL__metadata_simple_iterator_get_status(bad.get()), o.status) << o.name;
  }
  SimpleIteratorPtr missing(VELL__metadata_simple_iterator_new());
  EXPECT_FALSE(VELL__metadata_simple_iterator_init(missing.get(), dir.path("none").c_str(), false, false));
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(missing.get()),
            VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE);

  // Damage found while walking: a body that disagrees with its length, a type-127 header.
  std::vector<RawBlock> damaged = simple_layout({"A=1"}, -1);
  damaged[1].body = concat({damaged[1].body, Bytes(2)});  // two bytes the body does not account for
  damaged.push_back({127, {}});
  write_file(name, concat({stream_head(damaged), Bytes(8)}));
  // Opening succeeds because the first block is sound; damage further on is reported only when the
  // iterator gets to it.
  SimpleIteratorPtr walk = open_iterator(name);
  ASSERT_TRUE(VELL__metadata_simple_iterator_next(walk.get()));
  // The step onto this block worked, since its header and length fit the file; only parsing the
  // body finds the two extra bytes.
  EXPECT_EQ(VELL__metadata_simple_iterator_get_block(walk.get()), nullptr);
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(walk.get()),
            VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA);
  EXPECT_FALSE(VELL__metadata_simple_iterator_next(walk.get()));
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(walk.get()),
            VELL__METADATA_SIMPLE_ITERATOR_STATUS_BAD_METADATA);
}

// A block claiming bytes the file does not hold is damage: the iterator does not step onto it,
// and no change that would use the room it claims is written. The file stays byte-identical.
TEST(MetadataSimpleIterator, BlocksPastTheEndAreRefused) {
  const Bytes frames = real_stream().frames;
  std::vector<RawBlock> last_padding = simple_layout({"A=1"}, 100);
  // Sets the length written in the header while the body stays at 100 bytes. The claim has to stay
  // larger than all that follows in the file, or it would no longer reach past the end.
  last_padding.back().length = 200000;
  const std::vector<RawBlock> middle_padding = {
      {kStreamInfo, real_stream().streaminfo},
      {kVorbisComment, vorbis_comment_body("v", {"A=1"})},
      {kPadding, Bytes(10), 200000},
      {kApplication, application_body("abcd", {1})}};
  std::vector<RawBlock> short_padding = simple_layout({"A=1"}, 100);
  // One byte more than the body. This case is written without frames behind it, since the missing
  // byte would otherwise be found in the audio.
  short_padding.back().length = 101;
  std::vector<RawBlock> last_application = simple_layout({"A=1"}, -1);
  last_application.push_back({kApplication, application_body("abcd", Bytes(20)), 200000});
  const struct {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"last padding past the end", concat({stream_head(last_padding), frames})},
      {"middle padding past the end", concat({stream_head(middle_padding), frames})},
      {"padding one byte short", stream_head(short_padding)},
      {"application past the end", concat({stream_head(last_application), frames})},
  };
  ScratchDir dir;
  const std::string name = dir.path("d.vell");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(name, c.bytes);
    SimpleIteratorPtr it = open_iterator(name);
    auto status = [&] { return VELL__metadata_simple_iterator_get_status(it.get()); };
    go_to(it.get(), kVorbisComment);
    EXPECT_FALSE(VELL__metadata_simple_iterator_next(it.get()));
    EXPECT_EQ(status(), VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);

    // From the block before the damage: growing into the claimed room, or inserting into it.
    SimpleIteratorPtr edit = open_iterator(name);
    go_to(edit.get(), kVorbisComment);
    // Ten more bytes would fit easily into the padding as claimed, so the refusal must come from
    // checking the claim against the file.
    MetadataObjectPtr grown = resized_comments(edit.get(), 10);
    EXPECT_FALSE(VELL__metadata_simple_iterator_set_block(edit.get(), grown.get(), true));
    EXPECT_EQ(VELL__metadata_simple_iterator_get_status(edit.get()),
              VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
    MetadataObjectPtr app = application(20);
    EXPECT_FALSE(VELL__metadata_simple_iterator_insert_block_after(edit.get(), app.get(), true));
    EXPECT_EQ(VELL__metadata_simple_iterator_get_status(edit.get()),
              VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
    // Both iterators are deleted before the file is compared, so anything written on closing would
    // be seen too.
    edit.reset();
    it.reset();
    EXPECT_EQ(read_file(name), c.bytes);
  }

  // A first block past the end: the iterator does not open on it.
  write_file(name, concat({text_bytes("vElL"), Bytes{0x80, 0, 0, 34}, Bytes(33)}));
  // The header claims 34 bytes and only 33 follow.
  SimpleIteratorPtr first(VELL__metadata_simple_iterator_new());
  EXPECT_FALSE(VELL__metadata_simple_iterator_init(first.get(), name.c_str(), false, false));
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(first.get()),
            VELL__METADATA_SIMPLE_ITERATOR_STATUS_READ_ERROR);
}

// Every change a read-only iterator is asked for is refused, and the file stays as it was.
void expect_not_writable(const std::string &name, const Bytes &original) {
  // Asks for an iterator that can write and still expects init to succeed: the fallback to
  // read-only has to show in is_writable, not as an error.
  SimpleIteratorPtr it(VELL__metadata_simple_iterator_new());
  ASSERT_TRUE(VELL__metadata_simple_iterator_init(it.get(), name.c_str(), false, true));
  EXPECT_FALSE(VELL__metadata_simple_iterator_is_writable(it.get()));
  // Leaves STREAMINFO, where replacing and deleting are refused for another reason, so that
  // NOT_WRITABLE is the only possible answer.
  ASSERT_TRUE(VELL__metadata_simple_iterator_next(it.get()));
  MetadataObjectPtr block(VELL__metadata_simple_iterator_get_block(it.get()));
  ASSERT_NE(block, nullptr);
  // Writes back the block just read, so even a change that alters nothing is refused.
  EXPECT_FALSE(VELL__metadata_simple_iterator_set_block(it.get(), block.get(), true));
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(it.get()), VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_WRITABLE);
  EXPECT_FALSE(VELL__metadata_simple_iterator_insert_block_after(it.get(), block.get(), false));
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(it.get()), VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_WRITABLE);
  EXPECT_FALSE(VELL__metadata_simple_iterator_delete_block(it.get(), false));
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(it.get()), VELL__METADATA_SIMPLE_ITERATOR_STATUS_NOT_WRITABLE);
  it.reset();
  EXPECT_EQ(read_file(name), original);
}

TEST(MetadataSimpleIterator, ReadOnlyFiles) {
  ScratchDir dir;
  const std::string name = dir.path("ro.vell");
  const Bytes original = concat({stream_head(simple_layout({"A=1"}, 10)), audio_bytes(100)});
  write_file(name, original);

  // Refusals of the open for update: those that mean "read-only" give a read-only iterator,
  // any other is an error.
  for (const int error : {EACCES, EROFS, EPERM}) {
    SCOPED_TRACE(error);
    g_refused_path = name;
    g_refused_errno = error;
    expect_not_writable(name, original);
    // An assertion that fails in the helper only leaves the helper, so this reset is still
    // reached.
    g_refused_errno = 0;
  }
  g_refused_path = name;
  g_refused_errno = EIO;
  SimpleIteratorPtr failed(VELL__metadata_simple_iterator_new());
  EXPECT_FALSE(VELL__metadata_simple_iterator_init(failed.get(), name.c_str(), false, false));
  EXPECT_EQ(VELL__metadata_simple_iterator_get_status(failed.get()),
            VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE);
  g_refused_errno = 0;

  // A file without write permission, for a user the permission binds (root is not one; a child
  // process gives up root to check it).
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  // The child runs as another user, who needs search permission on the directory to reach the file
  // at all.
  ASSERT_EQ(chmod(dir.path("").c_str(), 0755), 0);
  EXPECT_TRUE(holds_in_child([&] { expect_not_writable(name, original); }, 60, permission_bound_user()));
}

TEST(MetadataSimpleIterator, FileStatsPreservedAcrossARewrite) {
  ScratchDir dir;
  const std::string name = dir.path("p.vell");
  write_file(name, concat({stream_head(simple_layout({"A=1"}, -1)), audio_bytes(100)}));
  ASSERT_EQ(chmod(name.c_str(), 0604), 0);
  // The first entry is the access time, the second the modification time. The nanoseconds are the
  // largest possible value, so a restore that works in whole seconds would show.
  const struct timespec times[2] = {{1300000000, 5}, {1400000000, 999999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  {
    SimpleIteratorPtr it = open_iterator(name, false, true);
    MetadataObjectPtr app = application(40);
    // There is no padding block, so the insert needs a rewrite and the new file must be given the
    // old one's mode and times.
    ASSERT_TRUE(VELL__metadata_simple_iterator_insert_block_after(it.get(), app.get(), true));
    struct stat st;
    // Checked while the iterator is open: the mode and times must be back as soon as the edit
    // returns.
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 999999999);
  }
  EXPECT_EQ(parse_shape(read_file(name)).blocks.size(), 3u);
}

}  // namespace
