// Foreign WAVE and AIFF chunks: kept by `vell --keep-foreign-metadata` as APPLICATION blocks
// holding the exact chunk bytes, loaded back from the stream, and restored around decoded
// audio so that the rebuilt file equals the original byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foreign_metadata.h"
#include "support/pcm_files.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/signal.h"
#include "support/stream_file.h"

namespace {

using vell_test::chunk;

// Lets a fatal assertion return early from a test without leaking: the object still goes to
// foreign_metadata_destroy.
struct ForeignMetadataDeleter {
  void operator()(ForeignMetadata *fm) const { foreign_metadata_destroy(fm); }
};
using ForeignMetadataPtr = std::unique_ptr<ForeignMetadata, ForeignMetadataDeleter>;

// A file made of pieces: the kept chunks as they stand in the file, and the audio.
struct Piece {
  // Everything the piece adds to the file, including any chunk header and pad byte, so that sizes
  // add up to file offsets.
  std::string bytes;
  bool foreign;  // restored from the stream (not written by the header writer)
};

// with_room walks the same list, so both results have the same length and every piece sits at the
// same offset in each.
std::string join(const std::vector<Piece> &pieces) {
  std::string out;
  for (const Piece &p : pieces) out += p.bytes;
  return out;
}

// What a header writer leaves before the restore: the file with every foreign piece zeroed.
std::string with_room(const std::vector<Piece> &pieces) {
  // A zeroed piece keeps its size. The other pieces therefore already stand at their final
  // offsets, and a chunk that the restore misses shows up as zeros in the comparison.
  std::string out;
  for (const Piece &p : pieces) out += p.foreign ? std::string(p.bytes.size(), '\0') : p.bytes;
  return out;
}

// Adds up the first count pieces, which gives the offset where piece number count begins; count
// must not exceed pieces.size(). With a count of 1 the result is 12, the length of the RIFF or
// FORM header.
size_t offset_after(const std::vector<Piece> &pieces, size_t count) {
  size_t offset = 0;
  for (size_t i = 0; i < count; i++) offset += pieces[i].bytes.size();
  return offset;
}

// body_size covers the chunks alone, while the size field also counts the four bytes of type,
// hence the + 4: a body of 24 is written as 28. Both id and type need exactly four characters for
// the header to be 12 bytes long.
std::string form_header(const char *id, const char *type, size_t body_size, bool big_endian) {
  std::string out(id, 4);
  big_endian ? vell_test::put_be(out, body_size + 4, 4) : vell_test::put_le(out, body_size + 4, 4);
  return out + type;
}

class ForeignMetadataRoundTrip : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  // Encodes the file, checks the APPLICATION blocks against the kept chunks, loads them back
  // and restores them into the file with room; the result must equal the original.
  void round_trip(const std::string &name, const std::vector<Piece> &pieces, const std::vector<std::string> &kept,
                  bool is_wave, uint32_t format_index, uint32_t audio_index, size_t after_form, size_t after_format,
                  size_t after_audio) {
    const std::string original = join(pieces);
    dir.write(name, original);
    const ProgramRun r = run_program(dir.path(""), "vell", {"--keep-foreign-metadata", name});
    ASSERT_EQ(r.status, 0) << r.err;
    // The encoder gets no output name and puts its result beside the input: song.wav becomes
    // song.vell. The name is cut at its first dot, so test names should hold just one.
    const std::string native = dir.path(name.substr(0, name.find('.')) + ".vell");
    const vell_test::StreamFile s = vell_test::read_stream_file(native);
    ASSERT_TRUE(s.readable);
    EXPECT_TRUE(s.md5_matches);

    std::vector<std::string> stored;
    for (const auto &block : s.blocks) {
      if (block->type != VELL__METADATA_TYPE_APPLICATION) continue;
      EXPECT_EQ(0, std::memcmp(block->data.application.id, is_wave ? "riff" : "aiff", 4));
      // The block length includes the four bytes of the application id, which are not part of the
      // chunk.
      stored.emplace_back(reinterpret_cast<const char *>(block->data.application.data), block->length - 4);
    }
    // Order counts as well as content. The list also holds the form header, the format chunk and
    // the audio chunk's header, although the restore does not have to write those back.
    EXPECT_EQ(stored, kept);

    // A fresh object, so the chunk list checked below can come only from the stream.
    ForeignMetadataPtr fm(foreign_metadata_create(is_wave));
    const char *error = nullptr;
    ASSERT_TRUE(foreign_metadata_load_from_native(fm.get(), native.c_str(), &error)) << error;
    // Fatal, because the loop below indexes kept with num_chunks as its bound.
    ASSERT_EQ(fm->num_chunks, kept.size());
    EXPECT_EQ(fm->format_chunk_index, format_index);
    EXPECT_EQ(fm->audio_chunk_index, audio_index);
    for (uint32_t i = 0; i < fm->num_chunks; i++) EXPECT_EQ(fm->chunks[i].size, kept[i].size());

    const std::string rebuilt = dir.write("rebuilt", with_room(pieces));
    // "r+b" updates the file in place; a truncating mode would throw away the headers and audio
    // already there.
    FILE *output = std::fopen(rebuilt.c_str(), "r+b");
    ASSERT_NE(output, nullptr);
    const bool restored = foreign_metadata_restore_into_stream(
        fm.get(), native.c_str(), output, static_cast<int64_t>(after_form), static_cast<int64_t>(after_format),
        static_cast<int64_t>(after_audio), &error);
    // Closing before the fatal check releases the file on failure too, and flushes the restored
    // bytes before they are read back.
    EXPECT_EQ(std::fclose(output), 0);
    ASSERT_TRUE(restored) << error;
    // A plain boolean keeps the binary contents of both files out of the failure message.
    EXPECT_TRUE(read_text(rebuilt) == original) << "restored file differs from the original";
  }

  ScratchDir dir;
};

// Fills all three gaps: LIST before the format chunk, JUNK between format and audio, "id3 " after
// the audio. The 1001 one-byte samples make the audio size odd, so the last offset is right only
// if the pad byte is counted.
TEST_F(ForeignMetadataRoundTrip, WaveChunksAroundTheAudio) {
  const auto samples = vell_test::make_signal(vell_test::Signal::Music, 1, 1001, 8, 8000, 3);
  // The explicit length keeps the embedded NULs: 8 letters, 4 size bytes, 12 bytes of text and the
  // final NUL make 25. With the 8-byte header and a pad byte the chunk takes 34.
  const std::string list = chunk("LIST", std::string("INFOICMT\x0D\0\0\0hello, world\0", 25), false);
  const std::string fmt = chunk("fmt ", vell_test::wave_fmt_body(1, 8, 8000, {}), false);
  const std::string junk = chunk("JUNK", std::string(6, 'j'), false);
  const std::string audio = vell_test::pack_samples(samples, 8, false, true);
  std::string data_header = "data";
  vell_test::put_le(data_header, audio.size(), 4);
  const std::string tail = chunk("id3 ", "tag", false);
  // The 4 stands for "WAVE", the 8 for the data header and the 1 for the pad byte, which the data
  // size field itself leaves out. form_header adds the 4 on its own, so it is passed body - 4.
  const size_t body = 4 + list.size() + fmt.size() + junk.size() + 8 + audio.size() + 1 + tail.size();
  const std::vector<Piece> pieces = {
      {form_header("RIFF", "WAVE", body - 4, false), false},
      {list, true},
      {fmt, false},
      {junk, true},
      {data_header + audio + std::string(1, '\0'), false},  // odd size: the pad byte
      {tail, true},
  };
  // Only the 8-byte header of the data chunk is kept; the samples travel as audio.
  const std::string data_kept = data_header;
  // The indices count within the kept list, where RIFF is 0, "fmt " is 2 and the data header is 4.
  // The offsets count pieces: 1 ends after the RIFF header, 3 after "fmt ", 5 after the audio and
  // its pad byte.
  round_trip("song.wav", pieces, {pieces[0].bytes, list, fmt, junk, data_kept, tail}, true, 2, 4,
             offset_after(pieces, 1), offset_after(pieces, 3), offset_after(pieces, 5));
}

TEST_F(ForeignMetadataRoundTrip, AiffChunksAndTheSoundDataOffset) {
  const auto samples = vell_test::make_signal(vell_test::Signal::Music, 2, 500, 16, 44100, 4);
  vell_test::AiffLayout layout;
  const std::string comm = chunk("COMM", vell_test::aiff_comm_body(2, 500, 16, 44100, layout), true);
  const std::string name = chunk("NAME", "a name", true);
  const std::string anno = chunk("ANNO", "odd", true);
  std::string ssnd_head = "SSND";
  // 500 frames of 2 channels at 2 bytes make 2000. The 8 covers the offset and block size fields
  // and the 4 the bytes skipped before the audio, so the field holds 2012.
  vell_test::put_be(ssnd_head, 8 + 4 + 2000, 4);
  // Offset 4, then block size 0: the audio starts four bytes after these fields.
  vell_test::put_be(ssnd_head, 4, 4);
  vell_test::put_be(ssnd_head, 0, 4);
  const std::string offset_bytes = "\x01\x02\x03\x04";
  const std::string audio = vell_test::pack_samples(samples, 16, true, false);
  const size_t body = 4 + name.size() + comm.size() + ssnd_head.size() + 4 + audio.size() + anno.size();
  const std::vector<Piece> pieces = {
      {form_header("FORM", "AIFF", body - 4, true), false},
      {name, true},
      {comm, false},
      {ssnd_head, false},
      {offset_bytes, true},  // kept with the SSND header and put back into the room left for it
      {audio, false},
      {anno, true},
  };
  // The SSND header and its offset bytes are two pieces but one kept chunk, so seven pieces give
  // five chunks. The second offset ends after COMM, where the SSND header starts, not at the
  // offset bytes.
  round_trip("song.aiff", pieces, {pieces[0].bytes, name, comm, ssnd_head + offset_bytes, anno}, false, 2, 3,
             offset_after(pieces, 1), offset_after(pieces, 3), offset_after(pieces, 6));
}

TEST(ForeignMetadataLoad, RefusesStreamsWithoutMatchingChunks) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const auto samples = vell_test::make_signal(vell_test::Signal::Noise, 1, 300, 16, 8000, 5);
  dir.write("a.aiff", vell_test::aiff_file(samples, 16, 8000));
  dir.write("b.wav", vell_test::wave_file(samples, 16, 8000));
  for (const char *input : {"a.aiff", "b.wav"})
    ASSERT_EQ(run_program(dir.path(""), "vell", {"--keep-foreign-metadata", input}).status, 0);
  // The same input encoded without the option gives a valid stream that holds no kept chunks.
  ASSERT_EQ(run_program(dir.path(""), "vell", {"-o", "plain.vell", "b.wav"}).status, 0);
  // A WAVE header that no longer begins with "RIFF".
  std::string patched = read_text(dir.path("b.vell"));
  // The application id is directly followed by the first bytes of the kept chunk. Index 7 is the
  // last F of the match, so the chunk now begins with "RIFX" while its id still says WAVE.
  const size_t at = patched.find("riffRIFF");
  ASSERT_NE(at, std::string::npos);
  patched[at + 7] = 'X';
  dir.write("patched.vell", patched);

  // The first two rows load a stream as the other file type, and the last two cover an input that
  // is no VELL stream and one that does not exist.
  const struct {
    const char *file;
    bool wave;
    const char *error;
  } cases[] = {
      {"a.vell", true, "no foreign metadata found (017)"},
      {"b.vell", false, "no foreign metadata found (017)"},
      {"plain.vell", true, "no foreign metadata found (017)"},
      {"patched.vell", true, "unsupported foreign metadata found, may need newer VELL decoder (005)"},
      {"b.wav", true, "can't initialize iterator (001)"},
      {"missing.vell", true, "can't initialize iterator (001)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    ForeignMetadataPtr fm(foreign_metadata_create(c.wave));
    const char *error = nullptr;
    EXPECT_FALSE(foreign_metadata_load_from_native(fm.get(), dir.path(c.file).c_str(), &error));
    EXPECT_STREQ(error, c.error);
  }
}

TEST(ForeignMetadataScan, ListsChunksAndRefusesBadLayouts) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const auto samples = vell_test::make_signal(vell_test::Signal::Noise, 1, 10, 16, 8000, 6);
  vell_test::WaveLayout layout;
  layout.between = chunk("LIST", std::string(25, 'l'), false);
  const std::string wave = vell_test::wave_file(samples, 16, 8000, layout);
  // Here 24 is the whole "fmt " chunk, 8 bytes of header and 16 of body, so the RIFF size is right
  // and only the data chunk is absent.
  const std::string fmt_only = form_header("RIFF", "WAVE", 24, false) + chunk("fmt ", std::string(16, '\0'), false);
  const std::string aiff = vell_test::aiff_file(samples, 16, 8000);
  // The second and third rows append to a complete file without updating its RIFF size: 8 bytes
  // form a whole extra chunk header, 2 bytes only part of one.
  const struct {
    const char *name;
    std::string bytes;
    bool wave;
    const char *error;  // null: scanned
  } cases[] = {
      {"wave", wave, true, nullptr},
      {"wave length disagrees", wave + chunk("JUNK", "", false), true, "invalid WAVE file: unexpected EOF (010)"},
      {"wave cut in a chunk header", wave + "xx", true, "invalid WAVE file (004)"},
      {"wave without data", fmt_only, true, "invalid WAVE file: missing \"data\" chunk (012)"},
      {"not a wave", aiff, true, "unsupported RIFF layout (002)"},
      {"aiff", aiff, false, nullptr},
      {"not an aiff", wave, false, "unsupported FORM layout (002)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("in", c.bytes);
    ForeignMetadataPtr fm(foreign_metadata_create(c.wave));
    const char *error = nullptr;
    const bool ok = c.wave ? foreign_metadata_scan_wave(fm.get(), path.c_str(), &error)
                           : foreign_metadata_scan_aiff(fm.get(), path.c_str(), &error);
    if (c.error == nullptr) {
      ASSERT_TRUE(ok) << error;
      if (c.wave) {
        // The RIFF header 12, "fmt " 24, LIST 34 (25, a pad byte and the header), "data" header 8.
        ASSERT_EQ(fm->num_chunks, 4u);
        const uint32_t sizes[] = {12, 24, 34, 8};
        for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(fm->chunks[i].size, sizes[i]);
        EXPECT_EQ(fm->format_chunk_index, 1u);
        EXPECT_EQ(fm->audio_chunk_index, 3u);
      } else {
        // FORM, COMM and SSND. The last takes 16 bytes, an 8-byte header plus the offset and block
        // size fields, and with a zero offset nothing more is kept from it.
        ASSERT_EQ(fm->num_chunks, 3u);
        EXPECT_EQ(fm->chunks[2].size, 16u);
        EXPECT_EQ(fm->ssnd_offset_size, 0u);
      }
    } else {
      EXPECT_FALSE(ok);
      EXPECT_STREQ(error, c.error);
    }
  }
}

}  // namespace
