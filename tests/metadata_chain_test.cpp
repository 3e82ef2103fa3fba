// Metadata chain: edits written back in place or through a temporary file, by name and through
// callbacks, with the audio after the metadata unchanged and the result reading back as the
// chain that wrote it; the calls that must be refused; failures that must leave the file alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "support/child_check.h"
#include "support/edit_streams.h"
#include "support/metadata_objects.h"
#include "support/special_files.h"

namespace {

// An edit made through an iterator standing on the first block of the chain.
using ChainEdit = std::function<void(VELL__MetadataChain *, VELL__MetadataIterator *)>;

constexpr uint32_t kStreamInfo = VELL__METADATA_TYPE_STREAMINFO;
constexpr uint32_t kPadding = VELL__METADATA_TYPE_PADDING;
constexpr uint32_t kApplication = VELL__METADATA_TYPE_APPLICATION;
constexpr uint32_t kVorbisComment = VELL__METADATA_TYPE_VORBIS_COMMENT;
constexpr uint32_t kMaxLength = VELL__MAX_METADATA_BLOCK_LENGTH;

const std::string kLongTitle = "TITLE=0123456789abcdefghij";  // 26 bytes

// Moves to the first block of type; the block itself.
VELL__MetadataObject *go_to(VELL__MetadataIterator *it, uint32_t type) {
  while (VELL__metadata_iterator_prev(it)) {
  }
  do {
    if (VELL__metadata_iterator_get_block_type(it) == type) return VELL__metadata_iterator_get_block(it);
  } while (VELL__metadata_iterator_next(it));
  ADD_FAILURE() << "no block of type " << type;
  return nullptr;
}

// The first comment of the VORBIS_COMMENT block becomes text.
ChainEdit set_title(const std::string &text) {
  return [text](VELL__MetadataChain *, VELL__MetadataIterator *it) {
    VELL__MetadataObject *vc = go_to(it, kVorbisComment);
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_set_comment(vc, 0, text_entry(text.c_str()), true));
  };
}

// The VORBIS_COMMENT block grows by growth (>= 6) bytes.
ChainEdit grow_comments(uint32_t growth) {
  return [growth](VELL__MetadataChain *, VELL__MetadataIterator *it) {
    VELL__MetadataObject *vc = go_to(it, kVorbisComment);
    const std::string entry = "X=" + std::string(growth - 6, 'x');
    ASSERT_TRUE(VELL__metadata_object_vorbiscomment_append_comment(vc, text_entry(entry.c_str()), true));
  };
}

MetadataObjectPtr application(uint32_t data_bytes) {
  MetadataObjectPtr app = new_object(kApplication);
  std::memcpy(app->data.application.id, "test", 4);
  Bytes data = audio_bytes(data_bytes, 3);
  EXPECT_TRUE(VELL__metadata_object_application_set_data(app.get(), data.data(), data_bytes, true));
  return app;
}

ChainIteratorPtr iterate(VELL__MetadataChain *chain) {
  ChainIteratorPtr it(VELL__metadata_iterator_new());
  VELL__metadata_iterator_init(it.get(), chain);
  return it;
}

std::vector<BlockShape> shapes(VELL__MetadataChain *chain) {
  std::vector<BlockShape> out;
  ChainIteratorPtr it = iterate(chain);
  do {
    const VELL__MetadataObject *b = VELL__metadata_iterator_get_block(it.get());
    if (b == nullptr) break;  // an empty chain
    out.push_back({b->type, b->length, b->is_last});
  } while (VELL__metadata_iterator_next(it.get()));
  return out;
}

// Every block of a equals the block at the same place in b.
void expect_same_blocks(VELL__MetadataChain *a, VELL__MetadataChain *b) {
  ChainIteratorPtr ia = iterate(a), ib = iterate(b);
  for (int i = 0;; i++) {
    EXPECT_TRUE(VELL__metadata_object_is_equal(VELL__metadata_iterator_get_block(ia.get()),
                                               VELL__metadata_iterator_get_block(ib.get())))
        << "block " << i;
    const bool more_a = VELL__metadata_iterator_next(ia.get());
    const bool more_b = VELL__metadata_iterator_next(ib.get());
    ASSERT_EQ(more_a, more_b) << "block counts differ after " << i;
    if (!more_a) break;
  }
}

ChainPtr read_memory(MemoryStream *stream) {
  ChainPtr chain(VELL__metadata_chain_new());
  stream->position = 0;
  EXPECT_TRUE(VELL__metadata_chain_read_with_callbacks(chain.get(), stream, memory_callbacks()))
      << VELL__MetadataChainStatusNames[VELL__metadata_chain_get_status(chain.get())];
  return chain;
}

ChainPtr read_name(const std::string &name) {
  ChainPtr chain(VELL__metadata_chain_new());
  EXPECT_TRUE(VELL__metadata_chain_read(chain.get(), name.c_str()))
      << VELL__MetadataChainStatusNames[VELL__metadata_chain_get_status(chain.get())];
  return chain;
}

ino_t inode(const std::string &name) {
  struct stat st;
  EXPECT_EQ(stat(name.c_str(), &st), 0);
  return st.st_ino;
}

// After a write: the result parses to the expected blocks, keeps whatever came before the marker
// and the audio, and reads back as the chain that wrote it.
void expect_written(const Bytes &original, const Bytes &result, VELL__MetadataChain *chain,
                    const std::vector<BlockShape> &expected) {
  const StreamShape before = parse_shape(original), after = parse_shape(result);
  ASSERT_FALSE(after.blocks.empty()) << "the result does not parse";
  EXPECT_EQ(describe(after.blocks), describe(expected));
  EXPECT_EQ(Bytes(result.begin() + after.audio_offset, result.end()),
            Bytes(original.begin() + before.audio_offset, original.end()))
      << "audio changed";
  EXPECT_TRUE(decodes_to_real_audio(result));
  EXPECT_EQ(Bytes(result.begin(), result.begin() + after.marker_offset + 4),
            Bytes(original.begin(), original.begin() + before.marker_offset + 4))
      << "tag or marker changed";
  MemoryStream reread(result);
  ChainPtr back = read_memory(&reread);
  expect_same_blocks(chain, back.get());
}

struct EditCase {
  const char *name;
  std::vector<RawBlock> layout;
  ChainEdit edit;
  bool use_padding;
  bool tempfile_needed;
  std::vector<BlockShape> expected;
};

std::vector<EditCase> edit_cases() {
  const std::vector<std::string> title = {kLongTitle};
  const uint32_t vc = static_cast<uint32_t>(vorbis_comment_body("test vendor", title).size());
  const BlockShape si{kStreamInfo, 34, false};
  return {
      {"unchanged", simple_layout(title, 100), nullptr, true, false,
       {si, {kVorbisComment, vc, false}, {kPadding, 100, true}}},
      {"shrink absorbed by the tail padding", simple_layout(title, 100),
       set_title("TITLE=0123456789"), true, false,
       {si, {kVorbisComment, vc - 10, false}, {kPadding, 110, true}}},
      {"shrink creates a padding block", simple_layout(title, -1), set_title("TITLE=0123456789"),
       true, false, {si, {kVorbisComment, vc - 10, false}, {kPadding, 6, true}}},
      {"shrink by 4 creates an empty padding block", simple_layout(title, -1),
       set_title("TITLE=0123456789abcdef"), true, false,
       {si, {kVorbisComment, vc - 4, false}, {kPadding, 0, true}}},
      {"shrink by 2 without a padding tail", simple_layout(title, -1),
       set_title("TITLE=0123456789abcdefgh"), true, true, {si, {kVorbisComment, vc - 2, true}}},
      {"shrink without use_padding", simple_layout(title, 100), set_title("TITLE=0123456789"),
       false, true, {si, {kVorbisComment, vc - 10, false}, {kPadding, 100, true}}},
      {"growth takes the whole padding block", simple_layout(title, 100), grow_comments(104), true,
       false, {si, {kVorbisComment, vc + 104, true}}},
      {"growth takes part of the padding", simple_layout(title, 100), grow_comments(50), true,
       false, {si, {kVorbisComment, vc + 50, false}, {kPadding, 50, true}}},
      {"growth by the padding's length exactly", simple_layout(title, 100), grow_comments(100),
       true, false, {si, {kVorbisComment, vc + 100, false}, {kPadding, 0, true}}},
      {"growth beyond the padding", simple_layout(title, 100), grow_comments(101), true, true,
       {si, {kVorbisComment, vc + 101, false}, {kPadding, 100, true}}},
      {"growth within 4 bytes of the padding", simple_layout(title, 100), grow_comments(102),
       true, true, {si, {kVorbisComment, vc + 102, false}, {kPadding, 100, true}}},
      {"growth with a tail that is not padding",
       {{kStreamInfo, real_stream().streaminfo},
        {kVorbisComment, vorbis_comment_body("test vendor", title)},
        {kApplication, application_body("abcd", Bytes(100))}},
       grow_comments(50), true, true,
       {si, {kVorbisComment, vc + 50, false}, {kApplication, 104, true}}},
      {"shrink with a tail that is not padding",
       {{kStreamInfo, real_stream().streaminfo},
        {kVorbisComment, vorbis_comment_body("test vendor", title)},
        {kApplication, application_body("abcd", Bytes(100))}},
       set_title("TITLE=0123456789abcdefgh"), true, true,
       {si, {kVorbisComment, vc - 2, false}, {kApplication, 104, true}}},
      {"growth without use_padding", simple_layout(title, 100), grow_comments(50), false, true,
       {si, {kVorbisComment, vc + 50, false}, {kPadding, 100, true}}},
      {"inserted block paid for by padding", simple_layout(title, 100),
       [](VELL__MetadataChain *, VELL__MetadataIterator *it) {
         go_to(it, kVorbisComment);
         ASSERT_TRUE(VELL__metadata_iterator_insert_block_after(it, application(16).release()));
       },
       true, false,
       {si, {kVorbisComment, vc, false}, {kApplication, 20, false}, {kPadding, 76, true}}},
      {"deleted block becomes padding", simple_layout(title, 100),
       [](VELL__MetadataChain *, VELL__MetadataIterator *it) {
         go_to(it, kVorbisComment);
         ASSERT_TRUE(VELL__metadata_iterator_delete_block(it, false));
       },
       true, false, {si, {kPadding, 100 + 4 + vc, true}}},
      {"deleted tail padding", simple_layout(title, 100),
       [](VELL__MetadataChain *, VELL__MetadataIterator *it) {
         go_to(it, kPadding);
         ASSERT_TRUE(VELL__metadata_iterator_delete_block(it, false));
       },
       false, true, {si, {kVorbisComment, vc, true}}},
      {"sorted padding keeps the size",
       {{kStreamInfo, real_stream().streaminfo},
        {kPadding, Bytes(10)},
        {kApplication, application_body("abcd", {1, 2})},
        {kPadding, Bytes(20)}},
       [](VELL__MetadataChain *chain, VELL__MetadataIterator *) {
         VELL__metadata_chain_sort_padding(chain);
       },
       false, false, {si, {kApplication, 6, false}, {kPadding, 34, true}}},
  };
}

TEST(MetadataChain, EditsWrittenByNameAndThroughCallbacks) {
  for (const EditCase &c : edit_cases()) {
    for (const int64_t id3 : {int64_t{-1}, int64_t{300}}) {
      SCOPED_TRACE(std::string(c.name) + (id3 >= 0 ? " behind a tag" : ""));
      const Bytes original = concat({stream_head(c.layout, id3), real_stream().frames});

      // By name.
      ScratchDir dir;
      const std::string name = dir.path("edit.vell");
      write_file(name, original);
      const ino_t old_inode = inode(name);
      ChainPtr chain = read_name(name);
      if (c.edit) c.edit(chain.get(), iterate(chain.get()).get());
      EXPECT_EQ(VELL__metadata_chain_check_if_tempfile_needed(chain.get(), c.use_padding),
                c.tempfile_needed);
      ASSERT_TRUE(VELL__metadata_chain_write(chain.get(), c.use_padding, false))
          << VELL__MetadataChainStatusNames[VELL__metadata_chain_get_status(chain.get())];
      EXPECT_EQ(inode(name) != old_inode, c.tempfile_needed) << "in place or not";
      EXPECT_FALSE(file_exists(name + ".metadata_edit"));
      expect_written(original, read_file(name), chain.get(), c.expected);
      // The chain now describes the file: writing it again changes nothing.
      EXPECT_FALSE(VELL__metadata_chain_check_if_tempfile_needed(chain.get(), false));
      const Bytes first_result = read_file(name);
      ASSERT_TRUE(VELL__metadata_chain_write(chain.get(), false, false));
      EXPECT_EQ(read_file(name), first_result);

      // Through callbacks: the wrong call is refused without a change, the right one works.
      MemoryStream stream(original);
      ChainPtr mchain = read_memory(&stream);
      if (c.edit) c.edit(mchain.get(), iterate(mchain.get()).get());
      MemoryStream temp;
      const VELL__MetadataChainCallbacks cb = memory_callbacks();
      if (c.tempfile_needed) {
        EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks(mchain.get(), c.use_padding, &stream, cb));
        EXPECT_EQ(VELL__metadata_chain_get_status(mchain.get()), VELL__METADATA_CHAIN_STATUS_WRONG_WRITE_CALL);
        ASSERT_TRUE(VELL__metadata_chain_write_with_callbacks_and_tempfile(
            mchain.get(), c.use_padding, &stream, cb, &temp, cb));
        EXPECT_EQ(stream.data, original);
        expect_written(original, temp.data, mchain.get(), c.expected);
      } else {
        EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks_and_tempfile(
            mchain.get(), c.use_padding, &stream, cb, &temp, cb));
        EXPECT_EQ(VELL__metadata_chain_get_status(mchain.get()), VELL__METADATA_CHAIN_STATUS_WRONG_WRITE_CALL);
        EXPECT_EQ(temp.bytes_written, 0u);
        ASSERT_TRUE(VELL__metadata_chain_write_with_callbacks(mchain.get(), c.use_padding, &stream, cb));
        EXPECT_EQ(stream.data.size(), original.size());
        expect_written(original, stream.data, mchain.get(), c.expected);
      }
    }
  }
}

TEST(MetadataChain, MismatchedCallsAndStatusReset) {
  ScratchDir dir;
  const std::string name = dir.path("m.vell");
  const Bytes original = concat({stream_head(simple_layout({kLongTitle}, 100)), audio_bytes(500)});
  write_file(name, original);
  const VELL__MetadataChainCallbacks cb = memory_callbacks();
  MemoryStream stream(original), temp;

  ChainPtr by_name = read_name(name);
  EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks(by_name.get(), true, &stream, cb));
  EXPECT_EQ(VELL__metadata_chain_get_status(by_name.get()), VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH);
  EXPECT_EQ(VELL__metadata_chain_get_status(by_name.get()), VELL__METADATA_CHAIN_STATUS_OK);
  EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks_and_tempfile(by_name.get(), true, &stream,
                                                                      cb, &temp, cb));
  EXPECT_EQ(VELL__metadata_chain_get_status(by_name.get()), VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH);

  ChainPtr by_callbacks = read_memory(&stream);
  EXPECT_FALSE(VELL__metadata_chain_write(by_callbacks.get(), true, false));
  EXPECT_EQ(VELL__metadata_chain_get_status(by_callbacks.get()), VELL__METADATA_CHAIN_STATUS_READ_WRITE_MISMATCH);

  struct Missing {
    const char *name;
    std::function<void(VELL__MetadataChainCallbacks *)> drop;
    int call;  // 0 read, 1 in-place write, 2 write through a temporary stream
  };
  const Missing missing[] = {
      {"read without tell", [](auto *c) { c->tell = nullptr; }, 0},
      {"read without seek", [](auto *c) { c->seek = nullptr; }, 0},
      {"read without read", [](auto *c) { c->read = nullptr; }, 0},
      {"write without write", [](auto *c) { c->write = nullptr; }, 1},
      {"write without seek", [](auto *c) { c->seek = nullptr; }, 1},
      {"rewrite without eof", [](auto *c) { c->eof = nullptr; }, 2},
      {"rewrite without read", [](auto *c) { c->read = nullptr; }, 2},
      {"rewrite without the temporary write", [](auto *c) { c->write = nullptr; }, 2},
  };
  for (const Missing &m : missing) {
    VELL__MetadataChainCallbacks partial = cb;
    m.drop(&partial);
    ChainPtr chain = read_memory(&stream);
    bool result;
    if (m.call == 0) {
      result = VELL__metadata_chain_read_with_callbacks(chain.get(), &stream, partial);
    } else if (m.call == 1) {
      result = VELL__metadata_chain_write_with_callbacks(chain.get(), true, &stream, partial);
    } else if (m.name == std::string("rewrite without the temporary write")) {
      result = VELL__metadata_chain_write_with_callbacks_and_tempfile(chain.get(), false, &stream,
                                                                      cb, &temp, partial);
    } else {
      result = VELL__metadata_chain_write_with_callbacks_and_tempfile(chain.get(), false, &stream,
                                                                      partial, &temp, cb);
    }
    EXPECT_FALSE(result) << m.name;
    EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_INVALID_CALLBACKS)
        << m.name;
  }
  EXPECT_EQ(stream.data, original);
  EXPECT_EQ(temp.bytes_written, 0u);
  EXPECT_EQ(read_file(name), original);

  // There is no Ogg support: the Ogg reads fail, and so does any write of such a chain.
  ChainPtr ogg(VELL__metadata_chain_new());
  EXPECT_FALSE(VELL__metadata_chain_read_ogg(ogg.get(), name.c_str()));
  EXPECT_EQ(VELL__metadata_chain_get_status(ogg.get()), VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR);
  EXPECT_FALSE(VELL__metadata_chain_write(ogg.get(), true, false));
  EXPECT_EQ(VELL__metadata_chain_get_status(ogg.get()), VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR);
  EXPECT_FALSE(VELL__metadata_chain_read_ogg(ogg.get(), dir.path("missing").c_str()));
  EXPECT_EQ(VELL__metadata_chain_get_status(ogg.get()), VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE);
  EXPECT_FALSE(VELL__metadata_chain_read_ogg_with_callbacks(ogg.get(), &stream, cb));
  EXPECT_EQ(VELL__metadata_chain_get_status(ogg.get()), VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR);
  EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks(ogg.get(), true, &stream, cb));
  EXPECT_EQ(VELL__metadata_chain_get_status(ogg.get()), VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR);
  VELL__MetadataChainCallbacks no_tell = cb;
  no_tell.tell = nullptr;
  EXPECT_FALSE(VELL__metadata_chain_read_ogg_with_callbacks(ogg.get(), &stream, no_tell));
  EXPECT_EQ(VELL__metadata_chain_get_status(ogg.get()), VELL__METADATA_CHAIN_STATUS_INVALID_CALLBACKS);
  EXPECT_EQ(read_file(name), original);
}

// A chain that was never read, or whose last read failed, is never written: it does not
// describe the file.
TEST(MetadataChain, OnlyASuccessfulReadCanBeWritten) {
  const VELL__MetadataChainCallbacks cb = memory_callbacks();
  const Bytes good = concat({stream_head(simple_layout({kLongTitle}, 100)), audio_bytes(500)});
  std::vector<RawBlock> broken_layout = simple_layout({kLongTitle}, 100);
  broken_layout[1].length = static_cast<int64_t>(broken_layout[1].body.size()) + 3;
  const Bytes broken = concat({stream_head(broken_layout), audio_bytes(500)});

  ChainPtr fresh(VELL__metadata_chain_new());
  MemoryStream stream(good);
  EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks(fresh.get(), false, &stream, cb));
  EXPECT_EQ(VELL__metadata_chain_get_status(fresh.get()), VELL__METADATA_CHAIN_STATUS_ILLEGAL_INPUT);

  MemoryStream bad(broken);
  ChainPtr chain(VELL__metadata_chain_new());
  EXPECT_FALSE(VELL__metadata_chain_read_with_callbacks(chain.get(), &bad, cb));
  EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_BAD_METADATA);
  EXPECT_EQ(shapes(chain.get()).size(), 1u);  // the STREAMINFO read before the failure
  EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks(chain.get(), true, &bad, cb));
  EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_ILLEGAL_INPUT);
  EXPECT_EQ(bad.data, broken);

  // The same chain re-read from a good stream is writable again.
  ASSERT_TRUE(VELL__metadata_chain_read_with_callbacks(chain.get(), &stream, cb));
  EXPECT_TRUE(VELL__metadata_chain_write_with_callbacks(chain.get(), false, &stream, cb));

  ScratchDir dir;
  const std::string name = dir.path("broken.vell");
  write_file(name, broken);
  ChainPtr named(VELL__metadata_chain_new());
  EXPECT_FALSE(VELL__metadata_chain_read(named.get(), name.c_str()));
  EXPECT_FALSE(VELL__metadata_chain_write(named.get(), true, false));
  EXPECT_EQ(VELL__metadata_chain_get_status(named.get()), VELL__METADATA_CHAIN_STATUS_ILLEGAL_INPUT);
  EXPECT_EQ(read_file(name), broken);
}

// Damage found by both read paths: the read fails with the status, and no write of the chain
// touches the stream or the file afterwards.
TEST(MetadataChain, ReadFailures) {
  const Bytes frames = real_stream().frames;
  // A block claiming bytes the file does not hold: as the last block over the audio, in the
  // middle, or cut one byte short at the end of a file without audio.
  std::vector<RawBlock> last_padding = simple_layout({kLongTitle}, 100);
  last_padding.back().length = 200000;
  const std::vector<RawBlock> middle_padding = {
      {kStreamInfo, real_stream().streaminfo},
      {kPadding, Bytes(10), 200000},
      {kVorbisComment, vorbis_comment_body("v", {"A=1"})}};
  std::vector<RawBlock> short_padding = simple_layout({kLongTitle}, 100);
  short_padding.back().length = 101;
  std::vector<RawBlock> last_application = simple_layout({kLongTitle}, -1);
  last_application.push_back({kApplication, application_body("abcd", Bytes(20)), 200000});
  const struct {
    const char *name;
    Bytes bytes;
    VELL__MetadataChainStatus status;
  } cases[] = {
      {"not a native stream", text_bytes("RIFF0000WAVE"), VELL__METADATA_CHAIN_STATUS_NOT_A_VELL_FILE},
      {"empty", {}, VELL__METADATA_CHAIN_STATUS_NOT_A_VELL_FILE},
      {"type 127", concat({text_bytes("vElL"), Bytes{0xFF, 0, 0, 4}, Bytes(4)}),
       VELL__METADATA_CHAIN_STATUS_BAD_METADATA},
      {"cut inside a header", concat({text_bytes("vElL"), Bytes{0x80, 0}}),
       VELL__METADATA_CHAIN_STATUS_READ_ERROR},
      {"cut inside a body", concat({text_bytes("vElL"), Bytes{0x80, 0, 0, 34}, Bytes(20)}),
       VELL__METADATA_CHAIN_STATUS_READ_ERROR},
      {"no last block", concat({text_bytes("vElL"), Bytes{0x00, 0, 0, 34}, streaminfo_body()}),
       VELL__METADATA_CHAIN_STATUS_READ_ERROR},
      {"streaminfo of 40 bytes",
       concat({text_bytes("vElL"), Bytes{0x80, 0, 0, 40}, streaminfo_body(), Bytes(6)}),
       VELL__METADATA_CHAIN_STATUS_BAD_METADATA},
      {"last padding past the end", concat({stream_head(last_padding), frames}),
       VELL__METADATA_CHAIN_STATUS_READ_ERROR},
      {"middle padding past the end", concat({stream_head(middle_padding), frames}),
       VELL__METADATA_CHAIN_STATUS_READ_ERROR},
      {"padding one byte short", stream_head(short_padding), VELL__METADATA_CHAIN_STATUS_READ_ERROR},
      {"application past the end", concat({stream_head(last_application), frames}),
       VELL__METADATA_CHAIN_STATUS_READ_ERROR},
  };
  const VELL__MetadataChainCallbacks cb = memory_callbacks();
  ScratchDir dir;
  const std::string name = dir.path("damaged.vell");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(c.bytes);
    ChainPtr chain(VELL__metadata_chain_new());
    EXPECT_FALSE(VELL__metadata_chain_read_with_callbacks(chain.get(), &stream, cb));
    EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), c.status);
    MemoryStream temp;
    EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks(chain.get(), true, &stream, cb));
    EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks_and_tempfile(chain.get(), true, &stream,
                                                                        cb, &temp, cb));
    EXPECT_EQ(stream.bytes_written + temp.bytes_written, 0u);
    EXPECT_EQ(stream.data, c.bytes);

    write_file(name, c.bytes);
    ChainPtr named(VELL__metadata_chain_new());
    EXPECT_FALSE(VELL__metadata_chain_read(named.get(), name.c_str()));
    EXPECT_EQ(VELL__metadata_chain_get_status(named.get()), c.status);
    EXPECT_FALSE(VELL__metadata_chain_write(named.get(), true, false));
    EXPECT_FALSE(VELL__metadata_chain_write(named.get(), false, false));
    EXPECT_EQ(read_file(name), c.bytes);
    EXPECT_FALSE(file_exists(name + ".metadata_edit"));
  }
  ChainPtr chain(VELL__metadata_chain_new());
  EXPECT_FALSE(VELL__metadata_chain_read(chain.get(), "/nonexistent/dir/x.vell"));
  EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE);
}

// A name that leads to something other than a regular file, directly or through a symbolic
// link, is refused by the chain, the simple iterator (for update or not) and the getters as a
// file that cannot be opened, at once: a FIFO nobody writes to does not hold the open. The node
// stays what it was.
TEST(MetadataChain, EveryLayerRefusesWhatIsNotARegularFile) {
  for (const SpecialFile kind : kAllSpecialFiles) {
    for (const bool through_link : {false, true}) {
      SCOPED_TRACE(std::string(special_file_text(kind)) + (through_link ? " through a link" : ""));
      ScratchDir dir;
      const std::string node = dir.path("node"), name = through_link ? dir.path("link.vell") : node;
      if (!make_special_file(kind, node)) {
        std::printf("not made here: %s\n", special_file_text(kind));
        continue;
      }
      if (through_link) {
        ASSERT_EQ(symlink("node", name.c_str()), 0);
      }
      const auto check = [&] {
        ChainPtr chain(VELL__metadata_chain_new());
        EXPECT_FALSE(VELL__metadata_chain_read(chain.get(), name.c_str()));
        EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE);
        for (const bool read_only : {false, true}) {
          SimpleIteratorPtr it(VELL__metadata_simple_iterator_new());
          EXPECT_FALSE(VELL__metadata_simple_iterator_init(it.get(), name.c_str(), read_only, false));
          EXPECT_EQ(VELL__metadata_simple_iterator_get_status(it.get()),
                    VELL__METADATA_SIMPLE_ITERATOR_STATUS_ERROR_OPENING_FILE)
              << (read_only ? "read-only" : "for update");
        }
        VELL__MetadataObject info;
        EXPECT_FALSE(VELL__metadata_get_streaminfo(name.c_str(), &info));
        VELL__MetadataObject *block = nullptr;
        EXPECT_FALSE(VELL__metadata_get_tags(name.c_str(), &block));
        EXPECT_FALSE(VELL__metadata_get_cuesheet(name.c_str(), &block));
        EXPECT_FALSE(VELL__metadata_get_picture(name.c_str(), &block, static_cast<VELL__PictureType>(~0u),
                                                nullptr, nullptr, ~0u, ~0u, ~0u, ~0u));
      };
      EXPECT_TRUE(holds_in_child(check, 20));
      EXPECT_TRUE(is_special_file(kind, node));
    }
  }
}

// Blocks that would not read back as they are in memory are refused before a byte is written,
// and the refusal leaves the chain's padding alone.
TEST(MetadataChain, BlocksCheckedBeforeAnythingIsWritten) {
  const Bytes original = concat({stream_head(simple_layout({kLongTitle}, 100)), audio_bytes(500)});
  const std::function<void(VELL__MetadataIterator *)> breakers[] = {
      [](VELL__MetadataIterator *it) { go_to(it, kVorbisComment)->length += 1; },
      [](VELL__MetadataIterator *it) { go_to(it, kStreamInfo)->length = 40; },
      [](VELL__MetadataIterator *it) { go_to(it, kPadding)->length = kMaxLength + 1; },
      [](VELL__MetadataIterator *it) {
        MetadataObjectPtr cue = new_object(VELL__METADATA_TYPE_CUESHEET);
        ASSERT_TRUE(VELL__metadata_object_cuesheet_resize_tracks(cue.get(), 256));
        go_to(it, kVorbisComment);
        ASSERT_TRUE(VELL__metadata_iterator_insert_block_after(it, cue.release()));
      },
  };
  for (size_t i = 0; i < std::size(breakers); i++) {
    SCOPED_TRACE(i);
    MemoryStream stream(original);
    ChainPtr chain = read_memory(&stream);
    breakers[i](iterate(chain.get()).get());
    const std::vector<BlockShape> before = shapes(chain.get());
    const VELL__MetadataChainCallbacks cb = memory_callbacks();
    MemoryStream temp;
    EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks(chain.get(), true, &stream, cb));
    EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_ILLEGAL_INPUT);
    EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks_and_tempfile(chain.get(), true, &stream,
                                                                        cb, &temp, cb));
    EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_ILLEGAL_INPUT);
    EXPECT_EQ(stream.bytes_written + temp.bytes_written, 0u);
    EXPECT_EQ(shapes(chain.get()), before);
  }
}

// A caller may flip is_last through a block it holds; the file still gets one last block.
TEST(MetadataChain, LastFlagsFollowTheList) {
  const Bytes original = concat({stream_head(simple_layout({kLongTitle}, 100)), audio_bytes(500)});
  MemoryStream stream(original);
  ChainPtr chain = read_memory(&stream);
  ChainIteratorPtr it = iterate(chain.get());
  go_to(it.get(), kVorbisComment)->is_last = true;
  go_to(it.get(), kPadding)->is_last = false;
  ASSERT_TRUE(VELL__metadata_chain_write_with_callbacks(chain.get(), false, &stream, memory_callbacks()));
  EXPECT_EQ(stream.data, original);
}

TEST(MetadataChain, PaddingNeverGrowsPastABlock) {
  // A tail PADDING block near the limit cannot absorb a shrink; a new block takes the space.
  const std::vector<std::string> title = {kLongTitle};
  std::vector<RawBlock> layout = simple_layout(title, -1);
  layout.push_back({kPadding, Bytes(kMaxLength - 5)});
  MemoryStream stream(stream_head(layout));
  ChainPtr chain = read_memory(&stream);
  set_title("TITLE=0123456789")(chain.get(), iterate(chain.get()).get());
  EXPECT_FALSE(VELL__metadata_chain_check_if_tempfile_needed(chain.get(), true));
  ASSERT_TRUE(VELL__metadata_chain_write_with_callbacks(chain.get(), true, &stream, memory_callbacks()));
  const uint32_t vc = static_cast<uint32_t>(vorbis_comment_body("test vendor", title).size());
  const std::vector<BlockShape> expected = {{kStreamInfo, 34, false},
                                            {kVorbisComment, vc - 10, false},
                                            {kPadding, kMaxLength - 5, false},
                                            {kPadding, 6, true}};
  EXPECT_EQ(describe(parse_shape(stream.data).blocks), describe(expected));
  // Merging the two would pass the limit, so they stay apart.
  VELL__metadata_chain_merge_padding(chain.get());
  EXPECT_EQ(shapes(chain.get()), expected);
}

TEST(MetadataChain, MergeAndSortPadding) {
  const std::vector<RawBlock> layout = {{kStreamInfo, streaminfo_body()},
                                        {kPadding, Bytes(10)},
                                        {kPadding, Bytes(1)},
                                        {kApplication, application_body("abcd", {})},
                                        {kPadding, Bytes(20)},
                                        {kVorbisComment, vorbis_comment_body("v", {})},
                                        {kPadding, Bytes(2)},
                                        {kPadding, Bytes(3)}};
  MemoryStream stream(stream_head(layout));
  ChainPtr merged = read_memory(&stream);
  VELL__metadata_chain_merge_padding(merged.get());
  EXPECT_EQ(shapes(merged.get()), (std::vector<BlockShape>{{kStreamInfo, 34, false},
                                                           {kPadding, 15, false},
                                                           {kApplication, 4, false},
                                                           {kPadding, 20, false},
                                                           {kVorbisComment, 9, false},
                                                           {kPadding, 9, true}}));
  ChainPtr sorted = read_memory(&stream);
  VELL__metadata_chain_sort_padding(sorted.get());
  EXPECT_EQ(shapes(sorted.get()), (std::vector<BlockShape>{{kStreamInfo, 34, false},
                                                           {kApplication, 4, false},
                                                           {kVorbisComment, 9, false},
                                                           {kPadding, 10 + 1 + 20 + 2 + 3 + 16, true}}));
}

TEST(MetadataChainIterator, ListOperations) {
  const std::vector<RawBlock> layout = {{kStreamInfo, streaminfo_body()},
                                        {kVorbisComment, vorbis_comment_body("v", {"A=1"})},
                                        {kPadding, Bytes(8)}};
  MemoryStream stream(stream_head(layout));
  ChainPtr chain = read_memory(&stream);
  ChainIteratorPtr it = iterate(chain.get());
  VELL__MetadataIterator *i = it.get();

  // At the first block nothing goes before, nothing is deleted or replaced.
  EXPECT_FALSE(VELL__metadata_iterator_prev(i));
  EXPECT_FALSE(VELL__metadata_iterator_delete_block(i, false));
  MetadataObjectPtr app = application(2);
  EXPECT_FALSE(VELL__metadata_iterator_insert_block_before(i, app.get()));
  EXPECT_FALSE(VELL__metadata_iterator_set_block(i, app.get()));
  MetadataObjectPtr info = new_object(kStreamInfo);
  ASSERT_TRUE(VELL__metadata_iterator_next(i));
  EXPECT_FALSE(VELL__metadata_iterator_insert_block_after(i, info.get()));
  EXPECT_FALSE(VELL__metadata_iterator_insert_block_before(i, info.get()));
  EXPECT_FALSE(VELL__metadata_iterator_set_block(i, info.get()));

  // Setting the current block to itself changes nothing (and frees nothing).
  VELL__MetadataObject *vc = VELL__metadata_iterator_get_block(i);
  EXPECT_TRUE(VELL__metadata_iterator_set_block(i, vc));
  EXPECT_EQ(VELL__metadata_iterator_get_block(i), vc);
  EXPECT_EQ(comment_texts(vc), std::vector<std::string>{"A=1"});

  // Inserted after the tail: the new tail, the only block flagged last.
  ASSERT_TRUE(VELL__metadata_iterator_next(i));
  MetadataObjectPtr tail = application(1);
  tail->is_last = false;
  ASSERT_TRUE(VELL__metadata_iterator_insert_block_after(i, tail.release()));
  EXPECT_EQ(shapes(chain.get()),
            (std::vector<BlockShape>{{kStreamInfo, 34, false}, {kVorbisComment, 16, false},
                                     {kPadding, 8, false}, {kApplication, 5, true}}));
  // Inserted in the middle: not last, whatever it said.
  ASSERT_TRUE(VELL__metadata_iterator_prev(i));
  MetadataObjectPtr middle = application(3);
  middle->is_last = true;
  ASSERT_TRUE(VELL__metadata_iterator_insert_block_before(i, middle.release()));
  EXPECT_EQ(VELL__metadata_iterator_get_block_type(i), kApplication);
  EXPECT_FALSE(VELL__metadata_iterator_get_block(i)->is_last);

  // Replaced: the old object goes, the new one is current.
  MetadataObjectPtr replacement = application(7);
  VELL__MetadataObject *raw = replacement.release();
  ASSERT_TRUE(VELL__metadata_iterator_set_block(i, raw));
  EXPECT_EQ(VELL__metadata_iterator_get_block(i), raw);

  // Turned into padding in place, then removed; each time the iterator steps back.
  ASSERT_TRUE(VELL__metadata_iterator_delete_block(i, true));
  EXPECT_EQ(VELL__metadata_iterator_get_block_type(i), kVorbisComment);
  ASSERT_TRUE(VELL__metadata_iterator_next(i));
  EXPECT_EQ(VELL__metadata_iterator_get_block(i)->type, kPadding);
  EXPECT_EQ(VELL__metadata_iterator_get_block(i)->length, 11u);
  ASSERT_TRUE(VELL__metadata_iterator_delete_block(i, false));
  EXPECT_EQ(shapes(chain.get()),
            (std::vector<BlockShape>{{kStreamInfo, 34, false}, {kVorbisComment, 16, false},
                                     {kPadding, 8, false}, {kApplication, 5, true}}));
  ASSERT_TRUE(VELL__metadata_iterator_next(i));
  ASSERT_TRUE(VELL__metadata_iterator_next(i));
  ASSERT_TRUE(VELL__metadata_iterator_delete_block(i, false));
  EXPECT_TRUE(VELL__metadata_iterator_get_block(i)->is_last);

  ChainPtr empty(VELL__metadata_chain_new());
  ChainIteratorPtr none = iterate(empty.get());
  EXPECT_FALSE(VELL__metadata_iterator_next(none.get()));
  EXPECT_FALSE(VELL__metadata_iterator_prev(none.get()));
}

// An iterator over a chain that holds no block (never read, or its read failed before the first
// block) stands on nothing: every call gives its failure value, and the blocks offered stay the
// caller's.
TEST(MetadataChainIterator, EmptyChainGivesFailureValues) {
  ScratchDir dir;
  const std::string empty_file = dir.path("empty.vell"), wave = dir.path("a.wav");
  write_file(empty_file, {});
  write_file(wave, text_bytes("RIFF0000WAVEfmt "));
  const VELL__MetadataChainCallbacks cb = memory_callbacks();
  MemoryStream no_bytes(Bytes{});
  const struct {
    const char *name;
    std::function<void(VELL__MetadataChain *)> fill;
  } cases[] = {
      {"a new chain", [](VELL__MetadataChain *) {}},
      {"an empty file", [&](VELL__MetadataChain *c) { EXPECT_FALSE(VELL__metadata_chain_read(c, empty_file.c_str())); }},
      {"a WAVE file", [&](VELL__MetadataChain *c) { EXPECT_FALSE(VELL__metadata_chain_read(c, wave.c_str())); }},
      {"a missing file", [&](VELL__MetadataChain *c) { EXPECT_FALSE(VELL__metadata_chain_read(c, dir.path("none").c_str())); }},
      {"empty bytes through callbacks",
       [&](VELL__MetadataChain *c) { EXPECT_FALSE(VELL__metadata_chain_read_with_callbacks(c, &no_bytes, cb)); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ChainPtr chain(VELL__metadata_chain_new());
    c.fill(chain.get());
    ChainIteratorPtr it = iterate(chain.get());
    VELL__MetadataIterator *i = it.get();
    EXPECT_EQ(VELL__metadata_iterator_get_block(i), nullptr);
    EXPECT_EQ((uint32_t)VELL__metadata_iterator_get_block_type(i), VELL__MAX_METADATA_TYPE_CODE + 1);
    EXPECT_FALSE(VELL__metadata_iterator_next(i));
    EXPECT_FALSE(VELL__metadata_iterator_prev(i));
    EXPECT_FALSE(VELL__metadata_iterator_delete_block(i, false));
    EXPECT_FALSE(VELL__metadata_iterator_delete_block(i, true));
    MetadataObjectPtr app = application(2);
    EXPECT_FALSE(VELL__metadata_iterator_set_block(i, app.get()));
    EXPECT_FALSE(VELL__metadata_iterator_insert_block_before(i, app.get()));
    EXPECT_FALSE(VELL__metadata_iterator_insert_block_after(i, app.get()));
    EXPECT_TRUE(shapes(chain.get()).empty());
    EXPECT_EQ(VELL__metadata_iterator_get_block(i), nullptr);
  }
}

TEST(MetadataChain, FileStatsPreservedWhenAsked) {
  for (const bool rewrite : {false, true}) {
    for (const bool preserve : {false, true}) {
      SCOPED_TRACE(std::string(rewrite ? "rewrite" : "in place") + (preserve ? ", preserved" : ""));
      ScratchDir dir;
      const std::string name = dir.path("s.vell");
      write_file(name, concat({stream_head(simple_layout({kLongTitle}, 100)), audio_bytes(500)}));
      ASSERT_EQ(chmod(name.c_str(), 0640), 0);
      const struct timespec times[2] = {{1100000000, 111111111}, {1200000000, 222222222}};
      ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
      ChainPtr chain = read_name(name);
      grow_comments(rewrite ? 200 : 50)(chain.get(), iterate(chain.get()).get());
      ASSERT_TRUE(VELL__metadata_chain_write(chain.get(), true, preserve));
      struct stat st;
      ASSERT_EQ(stat(name.c_str(), &st), 0);
      // The permissions are the file's own whether or not the rest is preserved.
      EXPECT_EQ(st.st_mode & 0777, 0640u);
      // (The access time is taken when the write begins, after the read has touched it.)
      EXPECT_EQ(st.st_mtim.tv_sec == 1200000000 && st.st_mtim.tv_nsec == 222222222, preserve);
    }
  }
}

// A rewrite that cannot create its temporary file fails and touches nothing: not the stream,
// not the file or link found under the temporary name, not a link's target.
TEST(MetadataChain, TemporaryNameTaken) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "symbolic link" : "leftover file");
    ScratchDir dir;
    const std::string name = dir.path("t.vell"), taken = name + ".metadata_edit";
    const std::string target = dir.path("other.vell");
    const Bytes original = concat({stream_head(simple_layout({kLongTitle}, 10)), audio_bytes(500)});
    write_file(name, original);
    write_file(target, text_bytes("someone else's file"));
    if (link) {
      ASSERT_EQ(symlink(target.c_str(), taken.c_str()), 0);
    } else {
      write_file(taken, text_bytes("leftover"));
    }
    ChainPtr chain = read_name(name);
    grow_comments(100)(chain.get(), iterate(chain.get()).get());
    errno = 0;
    EXPECT_FALSE(VELL__metadata_chain_write(chain.get(), true, true));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE);
    EXPECT_EQ(VELL__metadata_chain_get_temp_file_error(chain.get()), EEXIST);
    EXPECT_EQ(read_file(name), original);
    EXPECT_EQ(read_file(target), text_bytes("someone else's file"));
    EXPECT_TRUE(file_exists(taken));
    if (!link) {
      EXPECT_EQ(read_file(taken), text_bytes("leftover"));
    }
  }
}

// Writes that fail part of the way leave the original byte for byte as it was.
TEST(MetadataChain, FailedRewriteLeavesTheOriginal) {
  const Bytes original = concat({stream_head(simple_layout({kLongTitle}, 10)), audio_bytes(100000)});
  const VELL__MetadataChainCallbacks cb = memory_callbacks();
  for (const int64_t budget : {int64_t{0}, int64_t{30}, int64_t{5000}, int64_t{90000}}) {
    MemoryStream stream(original), temp;
    temp.write_budget = budget;
    ChainPtr chain = read_memory(&stream);
    grow_comments(100)(chain.get(), iterate(chain.get()).get());
    EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks_and_tempfile(chain.get(), true, &stream,
                                                                        cb, &temp, cb));
    EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_WRITE_ERROR);
    EXPECT_EQ(stream.data, original);
  }
  {
    MemoryStream stream(original), temp;
    ChainPtr chain = read_memory(&stream);
    grow_comments(100)(chain.get(), iterate(chain.get()).get());
    stream.read_budget = 50000;  // the input stops delivering in the middle of the audio
    EXPECT_FALSE(VELL__metadata_chain_write_with_callbacks_and_tempfile(chain.get(), true, &stream,
                                                                        cb, &temp, cb));
    EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_READ_ERROR);
    EXPECT_EQ(stream.data, original);
  }

  // By name, with the file size limit below the new file's size: the temporary file cannot be
  // completed, which may only show when it is flushed or closed.
  ScratchDir dir;
  const std::string name = dir.path("f.vell");
  write_file(name, original);
  ChainPtr chain = read_name(name);
  grow_comments(100)(chain.get(), iterate(chain.get()).get());
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 60000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const bool written = VELL__metadata_chain_write(chain.get(), true, false);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(written);
  EXPECT_EQ(VELL__metadata_chain_get_status(chain.get()), VELL__METADATA_CHAIN_STATUS_WRITE_ERROR);
  EXPECT_EQ(read_file(name), original);
  EXPECT_FALSE(file_exists(name + ".metadata_edit"));
  // Once the limit is gone the same chain writes.
  ASSERT_TRUE(VELL__metadata_chain_write(chain.get(), true, false));
  EXPECT_EQ(parse_shape(read_file(name)).blocks.size(), 3u);
}

}  // namespace
