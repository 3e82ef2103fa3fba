// metavell driven as a program on streams made by the library encoder: listing, tag, picture,
// padding, cue sheet and seek point edits, and what every edit must keep (the audio bytes, the
// decoded samples and their MD5) or refuse.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <locale.h>
#include <map>
#include <optional>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "libvell/metadata.h"
#include "libvell/stream_decoder.h"
#include "libvell/stream_encoder.h"
#include "support/child_check.h"
#include "support/scratch_locale.h"
#include "support/special_files.h"

namespace {

// Runs metavell through a shell in a temporary directory and checks its exit status, its output
// and the bytes of the files it leaves. Input streams are encoded from a signal that can be
// computed again for any sample, so the decode check needs no stored reference. The small parsers
// here read blocks and seek points straight from the file, so the tool is not judged by the
// library it uses. The fixture remembers the frames of each stream it encodes and compares them
// after every run, so no test has to ask for that itself.
constexpr uint32_t kBlocksize = 4096;
constexpr uint32_t kFrames = 10;
// That is 39960 samples, with 3096 in the tenth frame. The cue sheet and seek point tests spell
// out numbers derived from this total and from the block size, so a change here has to be carried
// over to them.
constexpr uint32_t kTotalSamples = kBlocksize * kFrames - 1000;  // a short last frame
constexpr uint32_t kChannels = 2;

// Depends on nothing but its arguments, which lets the decoder callback work out the expected
// value of any sample. The channels step by 3 and by 4, so swapped channels would be noticed.
int32_t sample_at(uint32_t channel, uint32_t i) {
  // A slow wave with a little deterministic noise: cheap to code, not constant.
  const int32_t wave = static_cast<int32_t>((i * (channel + 3)) % 2000) - 1000;
  // The unsigned product wraps by definition, and its top 5 bits give 0 to 31, so the noise lies
  // between -16 and 15.
  const int32_t noise = static_cast<int32_t>((i * 2654435761u + channel * 40503u) >> 27) - 16;
  // The wave spans -8000 to 7992, so with the noise the result stays between -8016 and 8007 and
  // fits the 16 bits the encoder is set to.
  return wave * 8 + noise;
}

// Gives an empty string both for an empty file and for one that cannot be opened; a test that has
// to tell them apart checks for the file as well.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Truncates and refills the file in place, so an existing file keeps its inode and mode.
void spit(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// One metadata block as its header describes it.
struct BlockInfo {
  uint32_t type;
  uint32_t length;
  size_t body;  // offset of the body in the file
};

// The metadata blocks as they stand in the file, read without the library.
std::vector<BlockInfo> blocks_of(const std::string &file, size_t *audio_offset = nullptr) {
  std::vector<BlockInfo> blocks;
  // The first header follows the 4-byte marker.
  size_t at = 4;
  if (file.compare(0, 4, "vElL") != 0) return blocks;
  for (;;) {
    // A header cut off by the end of the file gives an empty list, the same answer as for a file
    // without the marker, and audio_offset is then left unset.
    if (at + 4 > file.size()) return {};
    const auto *h = reinterpret_cast<const uint8_t *>(file.data() + at);
    // The length is 24 bits, high byte first: 00 00 22 is 34.
    const uint32_t length = uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | h[3];
    blocks.push_back({h[0] & 0x7Fu, length, at + 4});
    at += 4 + length;
    // The top bit marks the last block, so at now points to the first byte behind the metadata.
    if (h[0] & 0x80) break;
  }
  if (audio_offset != nullptr) *audio_offset = at;
  return blocks;
}

// Returns the frames, or an empty string when the blocks cannot be parsed. After a run that
// emptiness counts as a change, because make_stream only accepts streams whose frames are not
// empty.
std::string audio_of(const std::string &file) {
  size_t offset = 0;
  if (blocks_of(file, &offset).empty()) return {};
  return file.substr(offset);
}

std::vector<uint32_t> types_of(const std::string &file) {
  std::vector<uint32_t> types;
  for (const BlockInfo &b : blocks_of(file)) types.push_back(b.type);
  return types;
}

// Shared by both decoder callbacks through client_data. The callbacks only note what happened, and
// expect_audio_intact turns it into test results at the end.
struct DecodeCheck {
  uint64_t samples = 0;
  bool mismatch = false;
  bool error = false;
};

// Compares a decoded frame with the signal. The samples counted so far give the position of the
// frame in the stream, which holds because the decoder starts at the beginning and never seeks.
VELL__StreamDecoderWriteStatus check_write(const VELL__StreamDecoder *, const VELL__Frame *frame,
                                           const int32_t *const buffer[], void *client_data) {
  auto *check = static_cast<DecodeCheck *>(client_data);
  for (uint32_t i = 0; i < frame->header.blocksize; i++)
    for (uint32_t c = 0; c < kChannels; c++)
      if (buffer[c][i] != sample_at(c, static_cast<uint32_t>(check->samples + i)))
        check->mismatch = true;
  // Added after the loop, since the comparison uses the old count as the frame's first sample.
  check->samples += frame->header.blocksize;
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void check_error(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus, void *client_data) {
  static_cast<DecodeCheck *>(client_data)->error = true;
}

// Decodes the file with MD5 checking: every sample must be the one encoded.
void expect_audio_intact(const std::string &path) {
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  ASSERT_NE(decoder, nullptr);
  // With this set, finish returns false when the decoded audio does not match the MD5 in
  // STREAMINFO, so its result is a check of its own.
  VELL__stream_decoder_set_md5_checking(decoder, true);
  DecodeCheck check;
  ASSERT_EQ(VELL__stream_decoder_init_file(decoder, path.c_str(), check_write, nullptr,
                                           check_error, &check),
            VELL__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(VELL__stream_decoder_process_until_end_of_stream(decoder));
  EXPECT_TRUE(VELL__stream_decoder_finish(decoder)) << path << ": MD5 mismatch";
  VELL__stream_decoder_delete(decoder);
  EXPECT_FALSE(check.error) << path;
  EXPECT_FALSE(check.mismatch) << path;
  // A stream that stops early would have no wrong samples, so the number decoded has to be checked
  // as well.
  EXPECT_EQ(check.samples, kTotalSamples) << path;
}

// What one run of metavell left behind. The status is the exit code, or -1 when the shell itself
// did not exit normally.
struct Outcome {
  int status;
  std::string out, err;
  // Without a line break find returns npos and the whole text is the first line.
  std::string first_err_line() const { return err.substr(0, err.find('\n')); }
};

// Finds the tool relative to the test binary, not to the current directory: a binary in x/tests
// leads to x/tests/../bin/metavell. The path is absolute, so it still holds after the cd in run.
std::string program_path() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // The call to readlink does not end the text with a zero, so the string is built from the
  // returned length.
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/')) + "/../bin/metavell";
}

// Inside single quotes the shell takes everything literally, so only the quote itself needs care:
// it closes the string, adds an escaped quote and opens it again, turning it's into 'it'\''s'.
// Picture specifications with their '|' depend on this.
std::string shell_quoted(const std::string &text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Metavell : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/metavell_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + shell_quoted(dir_)).c_str()); }

  // Full path for the test's own file access; the arguments of metavell use the bare name, since
  // it runs inside the directory.
  std::string at(const std::string &name) const { return dir_ + "/" + name; }

  // Runs metavell in the test directory; file names in args are relative to it.
  Outcome run(const std::vector<std::string> &args, const std::string &input = "/dev/null") {
    // Composes cd, then the settings for the environment, an optional timeout, the program with
    // its quoted arguments, and the redirections. The settings stand before the command on the
    // same line, so they apply to this run only.
    std::string command = "cd ";
    command += shell_quoted(dir_);
    command += " && LC_ALL=";
    command += shell_quoted(locale_);
    command += ' ';
    command += environment_;
    // The settings come before timeout, which passes its environment on to the program. KILL is
    // used because a process stuck in a wait cannot ignore it.
    if (time_limit_ > 0) command += "timeout -s KILL " + std::to_string(time_limit_) + " ";
    command += shell_quoted(program_path());
    for (const std::string &a : args) {
      command += ' ';
      command += shell_quoted(a);
    }
    command += " <";
    // The default /dev/null gives an immediate end of input, so a run that reads standard input by
    // mistake does not wait for a terminal.
    command += shell_quoted(input);
    command += " >.out 2>.err";
    const int raw = std::system(command.c_str());
    // The value from system is a wait status and has to be unpacked. Both output files are
    // overwritten by the next run, so their text is taken now.
    Outcome result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(at(".out")), slurp(at(".err"))};
    // Whatever a run did to the metadata, the frames of every stream stay as encoded.
    for (const auto &[name, audio] : audio_)
      EXPECT_TRUE(audio_of(slurp(at(name))) == audio) << name << ": audio changed by " << command;
    return result;
  }

  // Encodes the test signal into name, with blocks (given to the encoder, then deleted) after
  // STREAMINFO.
  void make_stream(const std::string &name, std::vector<VELL__MetadataObject *> blocks = {},
                   uint32_t sample_rate = 44100) {
    // The blocks arrive as raw pointers and this function takes them over; a caller must not use
    // them afterwards.
    VELL__StreamEncoder *encoder = VELL__stream_encoder_new();
    ASSERT_NE(encoder, nullptr);
    VELL__stream_encoder_set_channels(encoder, kChannels);
    VELL__stream_encoder_set_bits_per_sample(encoder, 16);
    VELL__stream_encoder_set_sample_rate(encoder, sample_rate);
    VELL__stream_encoder_set_blocksize(encoder, kBlocksize);
    VELL__stream_encoder_set_compression_level(encoder, 5);
    // Only pointers are handed over here, so the vector and its blocks are kept until the encoder
    // is finished. When no comment block is given the encoder writes one of its own, which is why
    // many expected lists contain a type 4 that the test did not ask for.
    VELL__stream_encoder_set_metadata(encoder, blocks.data(), static_cast<uint32_t>(blocks.size()));
    ASSERT_EQ(VELL__stream_encoder_init_file(encoder, at(name).c_str(), nullptr, nullptr),
              VELL__STREAM_ENCODER_INIT_STATUS_OK);
    std::vector<int32_t> interleaved;
    for (uint32_t i = 0; i < kTotalSamples; i++)
      for (uint32_t c = 0; c < kChannels; c++) interleaved.push_back(sample_at(c, i));
    // The count is per channel: 39960, although the vector holds twice as many values.
    ASSERT_TRUE(VELL__stream_encoder_process_interleaved(encoder, interleaved.data(), kTotalSamples));
    ASSERT_TRUE(VELL__stream_encoder_finish(encoder));
    VELL__stream_encoder_delete(encoder);
    for (VELL__MetadataObject *block : blocks) VELL__metadata_object_delete(block);
    // Taken after finish, when the file is complete. Making a stream again under the same name
    // replaces the entry.
    audio_[name] = audio_of(slurp(at(name)));
    // An empty record would compare equal to the empty result for a damaged file, and the check in
    // run would then prove nothing.
    ASSERT_FALSE(audio_[name].empty());
  }

  std::string dir_;
  std::string locale_ = "C";                  // the locale metavell runs in
  std::string environment_;                   // more NAME=value settings for it, each with a blank
  int time_limit_ = 0;                        // seconds before a run is killed (exit 137); 0: none
  // Every stream in this map is read again after each run, so it has to stay under its name as a
  // readable stream. Copies made with spit are not in it and are not checked.
  std::map<std::string, std::string> audio_;  // the frames of every stream made
};

// Padding has no content to set; its length alone describes it.
VELL__MetadataObject *padding_block(uint32_t length) {
  VELL__MetadataObject *block = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
  block->length = length;
  return block;
}

// The block length counts the 4-byte id too, so 20 bytes of data are listed with length 24.
VELL__MetadataObject *application_block(const char id[4], const std::string &data) {
  VELL__MetadataObject *block = VELL__metadata_object_new(VELL__METADATA_TYPE_APPLICATION);
  std::memcpy(block->data.application.id, id, 4);
  // The cast only satisfies a parameter that is not const. The true asks for a copy, so the
  // caller's string may be a temporary.
  VELL__metadata_object_application_set_data(
      block, reinterpret_cast<uint8_t *>(const_cast<char *>(data.data())),
      static_cast<uint32_t>(data.size()), true);
  return block;
}

VELL__MetadataObject *comment_block(std::initializer_list<const char *> comments) {
  VELL__MetadataObject *block = VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT);
  for (const char *text : comments) {
    // The entry borrows the literal's bytes, without the ending zero, and the append is asked to
    // copy them. Literals may not be written to, so the copy matters.
    VELL__VorbisCommentEntry entry{static_cast<uint32_t>(std::strlen(text)),
                                   reinterpret_cast<uint8_t *>(const_cast<char *>(text))};
    VELL__metadata_object_vorbiscomment_append_comment(block, entry, true);
  }
  return block;
}

// The fixed size, depth, MIME type and description appear again in the expected listing of
// ListsEveryBlockOfAKnownStream; both have to change together.
VELL__MetadataObject *picture_block(VELL__PictureType type, const std::string &data) {
  VELL__MetadataObject *block = VELL__metadata_object_new(VELL__METADATA_TYPE_PICTURE);
  block->data.picture.type = type;
  VELL__metadata_object_picture_set_mime_type(block, const_cast<char *>("image/png"), true);
  VELL__metadata_object_picture_set_description(
      block, reinterpret_cast<uint8_t *>(const_cast<char *>("front")), true);
  block->data.picture.width = 2;
  block->data.picture.height = 3;
  block->data.picture.depth = 24;
  VELL__metadata_object_picture_set_data(
      block, reinterpret_cast<uint8_t *>(const_cast<char *>(data.data())),
      static_cast<uint32_t>(data.size()), true);
  return block;
}

// A two-track cue sheet: track 1 at 0 (index 1 at 0), track 2 at 22050 (index 0 at 0, index 1
// at 588), then the lead-out.
VELL__MetadataObject *cuesheet_block() {
  VELL__MetadataObject *block = VELL__metadata_object_new(VELL__METADATA_TYPE_CUESHEET);
  // The tracks are created first because everything below fills them in by index.
  VELL__metadata_object_cuesheet_resize_tracks(block, 3);
  VELL__CueSheet &sheet = block->data.cue_sheet;
  std::strcpy(sheet.media_catalog_number, "1234567890123");
  sheet.lead_in = 0;
  sheet.is_cd = false;
  sheet.tracks[0].number = 1;
  std::strcpy(sheet.tracks[0].isrc, "ABCDE1234567");
  // The arguments are the track's position, the index point's position in it, and then its offset
  // and number. Positions count from 0, while the track and index numbers do not have to.
  VELL__metadata_object_cuesheet_track_insert_index(block, 0, 0, {0, 1});
  sheet.tracks[1].number = 2;
  sheet.tracks[1].offset = 22050;
  sheet.tracks[1].pre_emphasis = 1;
  VELL__metadata_object_cuesheet_track_insert_index(block, 1, 0, {0, 0});
  // The offset counts from the start of the track, so this point lies at sample 22050 + 588 =
  // 22638.
  VELL__metadata_object_cuesheet_track_insert_index(block, 1, 1, {588, 1});
  // The lead-out closes the sheet: it has no index points, and its offset is the end of the
  // stream.
  sheet.tracks[2].number = 170;
  sheet.tracks[2].offset = kTotalSamples;
  return block;
}

std::string hex(const std::string &bytes) {
  std::string text;
  char two[3];
  // The loop variable is unsigned because a plain char of 0xFF could be extended to a negative int
  // and print as ffffffff.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    text += two;
  }
  return text;
}

// Reads count bytes, high byte first, so the bytes 10 00 give 4096. At most 8 bytes fit the
// result, and the caller has to keep the range inside the string.
uint64_t big_endian(const std::string &bytes, size_t at, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; i++) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The lines --list prints for the STREAMINFO block at body in file.
std::string streaminfo_listing(const std::string &file, size_t body) {
  // Builds the expected text from the raw bytes of the block, which makes the listing a check of
  // the tool's own parsing.
  const std::string s = file.substr(body, 34);
  // These 8 bytes hold four fields with no gaps: 20 bits of sample rate, 3 of channels less one, 5
  // of bits per sample less one, and 36 of total samples. Stereo at 16 bits is therefore stored as
  // 1 and 15, and the shifts are 44, 41 and 36.
  const uint64_t packed = big_endian(s, 10, 8);
  std::ostringstream text;
  text << "METADATA block #0\n  type: 0 (STREAMINFO)\n  is last: false\n  length: 34\n"
       << "  minimum blocksize: " << big_endian(s, 0, 2) << " samples\n"
       << "  maximum blocksize: " << big_endian(s, 2, 2) << " samples\n"
       << "  minimum framesize: " << big_endian(s, 4, 3) << " bytes\n"
       << "  maximum framesize: " << big_endian(s, 7, 3) << " bytes\n"
       << "  sample_rate: " << (packed >> 44) << " Hz\n"
       << "  channels: " << ((packed >> 41 & 7) + 1) << "\n"
       << "  bits-per-sample: " << ((packed >> 36 & 31) + 1) << "\n"
       << "  total samples: " << (packed & 0xFFFFFFFFFull) << "\n"
       << "  MD5 signature: " << hex(s.substr(18, 16)) << "\n";
  return text.str();
}

// Ten letters and ten bytes that cannot be printed: one full row of 16 in the hex dump and a
// second row of 4. The array has an ending zero as well, so its users give the length 20.
const char kTwentyBytes[] = "ABCDEFGHIJ\x01\x02\x03\x04\x05\x06\x07\x08\x7f\xff";

TEST_F(Metavell, ListsEveryBlockOfAKnownStream) {
  make_stream("a.vell", {application_block("abcd", std::string(kTwentyBytes, 20)),
                         comment_block({"ARTIST=Someone", "TITLE=Thing"}), cuesheet_block(),
                         picture_block(VELL__PICTURE_TYPE_COVER_FRONT, "PNGDATA"),
                         padding_block(10)});
  const std::string file = slurp(at("a.vell"));
  const std::vector<BlockInfo> blocks = blocks_of(file);
  // The expected texts below use these positions as block numbers, so the test stops when the
  // order is different.
  ASSERT_EQ(types_of(file), (std::vector<uint32_t>{0, 2, 4, 5, 6, 1}));

  const std::string vendor = VELL__library_vendor_string;
  // The id is shown as the hex of its characters: abcd is 61626364.
  const std::string application =
      "METADATA block #1\n  type: 2 (APPLICATION)\n  is last: false\n  length: 24\n"
      "  application ID: 61626364\n  data contents:\n";
  // Bytes that cannot be printed appear as dots. The short second row is filled up with 00 in the
  // hex part and with blanks in the text part, so a real zero and a filler differ only on the
  // right.
  const std::string application_dump =
      "    00000000: 41 42 43 44 45 46 47 48 49 4A 01 02 03 04 05 06 ABCDEFGHIJ......\n"
      "    00000010: 07 08 7F FF 00 00 00 00 00 00 00 00 00 00 00 00 ....            \n";
  const std::string comments = "METADATA block #2\n  type: 4 (VORBIS_COMMENT)\n  is last: false\n"
                               "  length: " + std::to_string(blocks[2].length) + "\n"
                               "  vendor string: " + vendor + "\n  comments: 2\n"
                               "    comment[0]: ARTIST=Someone\n    comment[1]: TITLE=Thing\n";
  const std::string cuesheet =
      "METADATA block #3\n  type: 5 (CUESHEET)\n  is last: false\n  length: " +
      std::to_string(blocks[3].length) +
      "\n  media catalog number: 1234567890123\n  lead-in: 0\n  is CD: false\n"
      "  number of tracks: 3\n"
      "    track[0]\n      offset: 0\n      number: 1\n      ISRC: ABCDE1234567\n"
      "      type: AUDIO\n      pre-emphasis: false\n      number of index points: 1\n"
      "        index[0]\n          offset: 0\n          number: 1\n"
      "    track[1]\n      offset: 22050\n      number: 2\n      ISRC: \n      type: AUDIO\n"
      "      pre-emphasis: true\n      number of index points: 2\n"
      "        index[0]\n          offset: 0\n          number: 0\n"
      "        index[1]\n          offset: 588\n          number: 1\n"
      "    track[2]\n      offset: " + std::to_string(kTotalSamples) +
      "\n      number: 170 (LEAD-OUT)\n";
  const std::string picture =
      "METADATA block #4\n  type: 6 (PICTURE)\n  is last: false\n  length: " +
      std::to_string(blocks[4].length) +
      "\n  type: 3 (Cover (front))\n  MIME type: image/png\n  description: front\n"
      "  width: 2\n  height: 3\n  depth: 24\n  colors: 0 (unindexed)\n  data length: 7\n"
      "  data:\n    00000000: 50 4E 47 44 41 54 41 00 00 00 00 00 00 00 00 00 PNGDATA         \n";
  const std::string padding = "METADATA block #5\n  type: 1 (PADDING)\n  is last: true\n  length: 10\n";
  const std::string streaminfo = streaminfo_listing(file, blocks[0].body);

  Outcome r = run({"--list", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Without the hexdump format the application data comes out raw and with no line end, so the
  // next block's heading follows directly on its last byte.
  EXPECT_EQ(r.out, streaminfo + application + std::string(kTwentyBytes, 20) + comments + cuesheet +
                       picture + padding);

  r = run({"--list", "--application-data-format=hexdump", "--block-type=APPLICATION:abcd", "a.vell"});
  EXPECT_EQ(r.out, application + application_dump);
  // The id may be given as four characters or as a hex number; both must select the same block.
  EXPECT_EQ(run({"--list", "--application-data-format=hexdump",
                 "--block-type=APPLICATION:0x61626364", "a.vell"})
                .out,
            application + application_dump);
  EXPECT_EQ(run({"--list", "--block-type=APPLICATION:abce", "a.vell"}).out, "");

  struct Selection {
    std::vector<std::string> args;
    std::string listing;
  };
  // The order of the numbers does not matter, so 5,0 still lists block 0 first. Number and type
  // filters narrow each other: blocks 1 to 4 limited to comments and pictures leave 2 and 4. The
  // largest 32-bit number is accepted and simply matches nothing.
  const Selection selections[] = {
      {{"--block-number=0"}, streaminfo},
      {{"--block-number=5,0"}, streaminfo + padding},
      {{"--block-number=1,2,3,4", "--block-type=VORBIS_COMMENT,PICTURE"}, comments + picture},
      {{"--except-block-type=APPLICATION,CUESHEET,PICTURE"}, streaminfo + comments + padding},
      {{"--block-number=4294967295"}, ""},
  };
  for (const Selection &s : selections) {
    std::vector<std::string> args = {"--list"};
    args.insert(args.end(), s.args.begin(), s.args.end());
    args.push_back("a.vell");
    EXPECT_EQ(run(args).out, s.listing) << s.args[0];
  }

  // With two files every line of each listing starts with the file's name, hex dump lines too.
  spit(at("b.vell"), file);
  const std::vector<std::string> some = {"--list", "--application-data-format=hexdump",
                                         "--except-block-type=STREAMINFO"};
  std::vector<std::string> args = some;
  args.push_back("a.vell");
  // A single file is listed without a prefix, so this output serves as the pattern for both parts
  // of the listing of two files.
  const std::string single = run(args).out;
  args.push_back("b.vell");
  r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const char *name : {"a.vell:", "b.vell:"}) {
    std::istringstream lines(single);
    std::string line;
    while (std::getline(lines, line)) expected += name + line + "\n";
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(slurp(at("a.vell")), file);
}

TEST_F(Metavell, ListsUnknownBlocksTypesAndHexDumps) {
  // Type 9 has no name in the library, so it is made by a cast, and the content and length are
  // filled in by hand and have to agree.
  VELL__MetadataObject *unknown = VELL__metadata_object_new(static_cast<VELL__MetadataType>(9));
  unknown->data.unknown.data = static_cast<uint8_t *>(std::malloc(3));
  std::memcpy(unknown->data.unknown.data, "xyz", 3);
  unknown->length = 3;
  // Picture type 25 is a number the tool has no name for, and the picture has no data. With
  // STREAMINFO and the encoder's comment block in front, these two are blocks 2 and 3.
  make_stream("a.vell", {unknown, picture_block(static_cast<VELL__PictureType>(25), "")});
  // The encoder puts its own VORBIS_COMMENT block first.
  const Outcome r = run({"--list", "--block-number=2,3", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("METADATA block #2\n  type: 9 (UNKNOWN)\n  is last: false\n  length: 3\n"
                       "  data contents:\n"
                       "    00000000: 78 79 7A 00 00 00 00 00 00 00 00 00 00 00 00 00 xyz             \n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  type: 25 (UNDEFINED)\n"), std::string::npos) << r.out;
  // An empty picture prints the heading of its data and no row of the dump.
  EXPECT_NE(r.out.find("  data length: 0\n  data:\n"), std::string::npos) << r.out;
}

TEST_F(Metavell, ShowOnlyRunsLeaveTheFileAlone) {
  make_stream("a.vell", {comment_block({"ARTIST=Someone"})});
  const std::string before = slurp(at("a.vell"));
  // An old modification time, so that any write would show.
  const timespec old_times[2] = {{981173106, 0}, {981173106, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("a.vell").c_str(), old_times, 0), 0);
  struct stat old_status;
  ASSERT_EQ(stat(at("a.vell").c_str(), &old_status), 0);
  // The two removals are edits, but no tag has that name, so nothing changes and nothing may be
  // written.
  const Outcome r = run({"--show-md5sum", "--show-min-blocksize", "--show-max-blocksize",
                     "--show-min-framesize", "--show-max-framesize", "--show-sample-rate",
                     "--show-channels", "--show-bps", "--show-total-samples", "--show-vendor-tag",
                     "--show-tag=artist", "--export-tags-to=-", "--remove-tag=NOSUCH",
                     "--remove-first-tag=NOSUCH", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string streaminfo = before.substr(blocks_of(before)[0].body, 34);
  // Values come out in the order of the options. The frame sizes are 3-byte fields, the block
  // sizes 2-byte ones. The artist tag appears twice: once for --show-tag, which ignores case, and
  // once for the export.
  EXPECT_EQ(r.out, hex(streaminfo.substr(18, 16)) + "\n" +
                       std::to_string(big_endian(streaminfo, 0, 2)) + "\n" +
                       std::to_string(big_endian(streaminfo, 2, 2)) + "\n" +
                       std::to_string(big_endian(streaminfo, 4, 3)) + "\n" +
                       std::to_string(big_endian(streaminfo, 7, 3)) + "\n44100\n2\n16\n" +
                       std::to_string(kTotalSamples) + "\n" + VELL__library_vendor_string +
                       "\nARTIST=Someone\nARTIST=Someone\n");
  struct stat new_status;
  ASSERT_EQ(stat(at("a.vell").c_str(), &new_status), 0);
  EXPECT_EQ(slurp(at("a.vell")), before);
  // Together these rule out both ways of writing: an edit in place would change the modification
  // time, a rewrite the inode.
  EXPECT_EQ(new_status.st_mtim.tv_sec, old_status.st_mtim.tv_sec);
  EXPECT_EQ(new_status.st_mtim.tv_nsec, old_status.st_mtim.tv_nsec);
  EXPECT_EQ(new_status.st_ino, old_status.st_ino);

  // With two files every shown value is prefixed with its file's name.
  spit(at("b.vell"), before);
  EXPECT_EQ(run({"--show-sample-rate", "--show-bps", "a.vell", "b.vell"}).out,
            "a.vell:44100\na.vell:16\nb.vell:44100\nb.vell:16\n");
}

TEST_F(Metavell, StreamInfoSettersRewriteOnlyTheirField) {
  make_stream("a.vell");
  const std::string before = slurp(at("a.vell"));
  // The options take effect in the order given, so --show-bps already sees the new 24. The sample
  // count is 2^36 - 1, the most its 36-bit field can hold.
  Outcome r = run({"--set-bps=24", "--show-bps", "--set-total-samples=68719476735",
               "--set-md5sum=00112233445566778899AABBCCDDEEFF", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "24\n");
  const std::string after = slurp(at("a.vell"));
  r = run({"--show-bps", "--show-total-samples", "--show-md5sum", "a.vell"});
  // A second run shows that the values are in the file; MD5 digits given in capitals come back in
  // small letters. The total and the MD5 no longer describe the audio, so this test does not end
  // with the decode check.
  EXPECT_EQ(r.out, "24\n68719476735\n00112233445566778899aabbccddeeff\n");
}

TEST_F(Metavell, TagsSetShowRemoveExportImport) {
  make_stream("a.vell", {padding_block(4096)});
  // Without any VORBIS_COMMENT block (the encoder always writes one).
  Outcome r = run({"--remove", "--block-type=VORBIS_COMMENT", "--dont-use-padding", "a.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(types_of(slurp(at("a.vell"))), (std::vector<uint32_t>{0, 1}));

  // No VORBIS_COMMENT block: nothing shown, and an empty export (an older one under the name
  // must not pass for this stream's tags).
  spit(at("none.txt"), "TITLE=from another stream\n");
  r = run({"--remove-tag=ARTIST", "--show-vendor-tag", "--export-tags-to=none.txt", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // A missing file would also read as empty, so its existence is checked separately.
  EXPECT_EQ(access(at("none.txt").c_str(), F_OK), 0);
  EXPECT_EQ(slurp(at("none.txt")), "");

  // Setting a tag adds to those already there: both ARTIST entries stay, each with the case it was
  // given. Only the first '=' separates name and value, so the value of TITLE=A=B is A=B.
  r = run({"--set-tag=ARTIST=First", "--set-tag=Artist=Second", "--set-tag=TITLE=A=B",
           "--set-tag=TITLE=x", "--show-tag=artist", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ARTIST=First\nArtist=Second\n");
  // The missing comment block was created, and it stands before the padding.
  EXPECT_EQ(types_of(slurp(at("a.vell"))), (std::vector<uint32_t>{0, 4, 1}));

  r = run({"--remove-first-tag=title", "--export-tags-to=tags.txt", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the first of the two TITLE entries is gone, the one with A=B.
  EXPECT_EQ(slurp(at("tags.txt")), "ARTIST=First\nArtist=Second\nTITLE=x\n");

  r = run({"--remove-tag=ARTIST", "--export-tags-to=-", "a.vell"});
  // Removal by name ignores case and takes every match, so Artist goes with ARTIST.
  EXPECT_EQ(r.out, "TITLE=x\n");

  // Import keeps a last line without a line end.
  spit(at("import.txt"), "ALBUM=Tall\nGENRE=Quiet\nYEAR=1999");
  // The options run in order: the old tags go first, then the import fills the block, and the
  // export shows the result. The vendor string is not a tag and survives the removal.
  r = run({"--remove-all-tags", "--import-tags-from=import.txt", "--export-tags-to=-",
           "--show-vendor-tag", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("ALBUM=Tall\nGENRE=Quiet\nYEAR=1999\n") + VELL__library_vendor_string +
                       "\n");
  // Imported tags are added behind those the stream already has.
  r = run({"--import-tags-from=-", "--export-tags-to=-", "a.vell"}, at("tags.txt"));
  EXPECT_EQ(r.out, "ALBUM=Tall\nGENRE=Quiet\nYEAR=1999\nARTIST=First\nArtist=Second\nTITLE=x\n");
  // A byte-order mark before the first line is not part of it, from a file or standard input;
  // anywhere else it is text like any other.
  spit(at("marked.txt"), "\xEF\xBB\xBFLABEL=Marked\nCOMMENT=\xEF\xBB\xBF\n");
  // Standard input is the marked file in both rounds, but only "-" makes metavell read it.
  for (const char *from : {"marked.txt", "-"}) {
    r = run({"--no-utf8-convert", "--remove-all-tags", std::string("--import-tags-from=") + from,
             "--export-tags-to=-", "a.vell"},
            at("marked.txt"));
    EXPECT_EQ(r.status, 0) << from << ": " << r.err;
    EXPECT_EQ(r.out, "LABEL=Marked\nCOMMENT=\xEF\xBB\xBF\n") << from;
  }

  // Raw bytes pass through unchanged; text that is not UTF-8 is refused.
  r = run({"--no-utf8-convert", "--remove-all-tags", "--set-tag=NAME=caf\xc3\xa9",
           "--export-tags-to=-", "a.vell"});
  EXPECT_EQ(r.out, "NAME=caf\xc3\xa9\n");
  const std::string before_bad = slurp(at("a.vell"));
  // The byte E9 would begin a longer UTF-8 character, and the text ends right after it. The
  // refusal comes even though conversion is switched off.
  r = run({"--no-utf8-convert", "--set-tag=NAME=caf\xe9", "a.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.first_err_line(), "a.vell: ERROR: tag value for 'NAME' is not valid UTF-8");
  EXPECT_EQ(slurp(at("a.vell")), before_bad);

  expect_audio_intact(at("a.vell"));
}

TEST_F(Metavell, RefusedTagImportsLeaveTheFileUnchanged) {
  make_stream("a.vell", {comment_block({"ARTIST=Someone"})});
  spit(at("blank.txt"), "A=1\n\nB=2\n");
  // A line of 65535 bytes plus its line end is one too many; the next file is one byte shorter and
  // has to be accepted.
  spit(at("long.txt"), "A=" + std::string(65533, 'x') + "\n");
  spit(at("longest.txt"), "A=" + std::string(65532, 'x') + "\n");
  // The explicit length keeps the bytes behind the zero, which a plain literal would lose.
  spit(at("nul.txt"), std::string("abc\0def", 7));
  // One byte above the largest value file that is taken, 1048575 bytes.
  spit(at("big.txt"), std::string(1048576, 'v'));
  spit(at("biggest.txt"), std::string(1048575, 'v'));
  mkdir(at("folder").c_str(), 0700);
  mkfifo(at("fifo").c_str(), 0600);  // nobody writes to it
  const std::string before = slurp(at("a.vell"));

  struct Refusal {
    std::string argument, first_line;
  };
  // A fault in the content of an import file is reported under that file's name, while a failure
  // to open or read a file is reported under the stream's name.
  const Refusal refusals[] = {
      {"--import-tags-from=blank.txt",
       "blank.txt: ERROR: malformed vorbis comment field \"\","},
      {"--import-tags-from=long.txt", "long.txt: ERROR: line too long, aborting"},
      {"--import-tags-from=missing.txt",
       "a.vell: ERROR: can't open import file missing.txt: No such file or directory"},
      {"--import-tags-from=folder", "a.vell: ERROR: while reading import file folder: Is a directory"},
      {"--set-tag-from-file=LYRICS=big.txt",
       "a.vell: ERROR: file 'big.txt' for 'LYRICS' tag value is too large"},
      {"--set-tag-from-file=LYRICS=nul.txt",
       "a.vell: ERROR: file 'nul.txt' for 'LYRICS' tag value has embedded NULs"},
      {"--set-tag-from-file=LYRICS=missing.txt",
       "a.vell: ERROR: can't open file 'missing.txt' for 'LYRICS' tag value"},
      {"--set-tag-from-file=LYRICS=folder",
       "a.vell: ERROR: file 'folder' for 'LYRICS' tag value is not a regular file"},
      {"--set-tag-from-file=LYRICS=/dev/zero",
       "a.vell: ERROR: file '/dev/zero' for 'LYRICS' tag value is not a regular file"},
      {"--set-tag-from-file=LYRICS=fifo",
       "a.vell: ERROR: file 'fifo' for 'LYRICS' tag value is not a regular file"},
  };
  time_limit_ = 20;  // a refusal that waits instead is a failure, not a stalled suite
  for (const Refusal &refusal : refusals) {
    // Puts a good edit in front of the failing one. The unchanged file then shows that one failure
    // drops all edits of the run, not just its own.
    const Outcome r = run({"--set-tag=EARLIER=1", refusal.argument, "a.vell"});
    EXPECT_EQ(r.status, 1) << refusal.argument;
    EXPECT_EQ(r.first_err_line(), refusal.first_line) << refusal.argument;
    EXPECT_EQ(slurp(at("a.vell")), before) << refusal.argument;
  }
  time_limit_ = 0;

  // At the limits: the longest line and the largest value file are taken.
  Outcome r = run({"--import-tags-from=longest.txt", "--set-tag-from-file=LYRICS=biggest.txt",
               "--show-tag=LYRICS", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared inside EXPECT_TRUE so that a failure prints a size and not a megabyte of text.
  EXPECT_TRUE(r.out == "LYRICS=" + std::string(1048575, 'v') + "\n") << r.out.size() << " bytes";

  // Sixteen more such values would take the block past what its 24-bit length can hold: the
  // one that would is refused, and nothing is written.
  const std::string full = slurp(at("a.vell"));
  // Each value takes 4 bytes of length, 2 for L= and 1048575 of text, 1048581 in all. Sixteen make
  // 16777296, which is more than 16777215 even without the tags already in the block.
  r = run({"--no-utf8-convert", "--set-tag-from-file=L=biggest.txt", "--set-tag-from-file=L=biggest.txt",
           "--set-tag-from-file=L=biggest.txt", "--set-tag-from-file=L=biggest.txt",
           "--set-tag-from-file=L=biggest.txt", "--set-tag-from-file=L=biggest.txt",
           "--set-tag-from-file=L=biggest.txt", "--set-tag-from-file=L=biggest.txt",
           "--set-tag-from-file=L=biggest.txt", "--set-tag-from-file=L=biggest.txt",
           "--set-tag-from-file=L=biggest.txt", "--set-tag-from-file=L=biggest.txt",
           "--set-tag-from-file=L=biggest.txt", "--set-tag-from-file=L=biggest.txt",
           "--set-tag-from-file=L=biggest.txt", "--set-tag-from-file=L=biggest.txt", "a.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.first_err_line(),
            "a.vell: ERROR: tag 'L' would make the VORBIS_COMMENT block larger than the largest "
            "metadata block (16777215 bytes)");
  EXPECT_EQ(slurp(at("a.vell")), full);
  expect_audio_intact(at("a.vell"));
}

// Tags leave and come back as they are, or not at all: in a locale whose character set cannot
// hold them an export or import fails, naming the way out, and leaves the older export file and
// the stream as they were; through a UTF-8 locale and with --no-utf8-convert the bytes pass
// unchanged.
TEST_F(Metavell, TagExportsAndImportsKeepEveryCharacter) {
  // Held outside the block that creates it, because the locale has to exist for as long as
  // metavell runs in it.
  std::optional<ScratchLocale> made;
  std::string utf8_locale;
  // The same locale goes by different names on different systems, so each is tried. The newlocale
  // call returns 0 for one that is not installed, and the test's own locale is not changed by it.
  for (const char *name : {"C.UTF-8", "C.utf8"}) {
    locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) continue;
    freelocale(loc);
    utf8_locale = name;
    break;
  }
  if (utf8_locale.empty()) {
    made.emplace("UTF-8", '.');
    if (!made->ok()) GTEST_SKIP() << "no UTF-8 locale: " << made->why();
    utf8_locale = made->name();
    // glibc keeps the search list it builds from LOCPATH for good: a leak of the C library, not
    // of metavell, which a leak-checking build is told to pass over.
    spit(at("leaks.supp"), "leak:__argz_add_sep\n");
    // Options already in the environment are kept and the new one is joined to them with a colon,
    // since a plain assignment would switch them off for the run.
    const char *options = std::getenv("LSAN_OPTIONS");
    environment_ = "LSAN_OPTIONS=" +
                   shell_quoted(std::string(options ? options : "") + (options ? ":" : "") +
                                "suppressions=" + at("leaks.supp")) +
                   " ";
  }

  // Mixes two-byte and three-byte characters. The literal is split before code because c is a hex
  // digit and would be read as part of the escape.
  const std::string tag = "TITLE=T\xC3\xB6ne \xE2\x80\x93 \xC3\xBCn\xC3\xAF" "code";
  const std::string tags = "ARTIST=Someone\n" + tag + "\n";
  make_stream("a.vell", {comment_block({"ARTIST=Someone", tag.c_str()})});
  const std::string stream = slurp(at("a.vell"));
  const std::string older = "TITLE=older\n";

  // The same run is tried in three settings. In the C locale these characters cannot be converted,
  // so the run must fail unless conversion is off; in the UTF-8 locale it has to succeed with
  // conversion on.
  struct Setting {
    std::string locale;
    bool raw, lossless;
  } const settings[] = {{"C", false, false}, {"C", true, true}, {utf8_locale, false, true}};
  // The file named here is the target of the export and the source of the import, so file_before
  // is outdated text in one case and the wanted tags in the other.
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string file, file_before;
  } const cases[] = {
      {"export", {"--export-tags-to=tags.txt", "a.vell"}, "tags.txt", older},
      {"import", {"--remove-all-tags", "--import-tags-from=tags.txt", "a.vell"}, "tags.txt", tags},
  };
  for (const Case &c : cases) {
    for (const Setting &setting : settings) {
      const std::string where = std::string(c.what) + " in " + setting.locale +
                                (setting.raw ? " with --no-utf8-convert" : "");
      // Both files are put back before each round, since a round that succeeds changes them.
      spit(at("a.vell"), stream);
      spit(at(c.file), c.file_before);
      std::vector<std::string> args = c.args;
      if (setting.raw) args.insert(args.begin(), "--no-utf8-convert");
      locale_ = setting.locale;
      const Outcome r = run(args);
      // Set back at once, so that the control run further down is not affected by the setting
      // under test.
      locale_ = "C";
      if (!setting.lossless) {
        EXPECT_EQ(r.status, 1) << where;
        EXPECT_NE(r.err.find("a.vell: ERROR: "), std::string::npos) << where << ": " << r.err;
        EXPECT_NE(r.err.find("--no-utf8-convert"), std::string::npos) << where << ": " << r.err;
        EXPECT_EQ(slurp(at(c.file)), c.file_before) << where;
        EXPECT_TRUE(slurp(at("a.vell")) == stream) << where;
        continue;
      }
      EXPECT_EQ(r.status, 0) << where << ": " << r.err;
      // For the export this checks what was written; for the import, that the source file was left
      // alone.
      EXPECT_EQ(slurp(at(c.file)), tags) << where;
      // Reads the stored bytes with conversion off in the C locale, so the result does not depend
      // on the setting just tested.
      EXPECT_EQ(run({"--no-utf8-convert", "--export-tags-to=-", "a.vell"}).out, tags) << where;
    }
  }
  expect_audio_intact(at("a.vell"));
}

TEST_F(Metavell, ExportsNeverOverwriteTheStreamAndReportWriteFailures) {
  make_stream("a.vell", {comment_block({"ARTIST=Someone"}), cuesheet_block(),
                         picture_block(VELL__PICTURE_TYPE_COVER_FRONT, "PNGDATA")});
  const std::string before = slurp(at("a.vell"));
  // The link's target is relative to the folder that holds the link.
  ASSERT_EQ(symlink("a.vell", at("link.vell").c_str()), 0);
  struct Refusal {
    std::string argument, first_line;
  };
  // The stream is reached by its name, through ./, through a link and by its full path, so
  // comparing names would not be enough to recognise it. Opening /dev/full works and writing to it
  // fails, which may come to light only when buffered data is flushed, so small exports have to be
  // checked up to the end.
  const Refusal refusals[] = {
      {"--export-tags-to=a.vell",
       "a.vell: ERROR: export file a.vell is the VELL file itself; not overwriting it"},
      {"--export-tags-to=./a.vell",
       "a.vell: ERROR: export file ./a.vell is the VELL file itself; not overwriting it"},
      {"--export-cuesheet-to=link.vell",
       "a.vell: ERROR: export file link.vell is the VELL file itself; not overwriting it"},
      {"--export-picture-to=" + dir_ + "/a.vell",
       "a.vell: ERROR: export file " + dir_ + "/a.vell is the VELL file itself; not overwriting it"},
      {"--export-tags-to=/dev/full", "a.vell: ERROR: writing export file /dev/full"},
      {"--export-cuesheet-to=/dev/full", "a.vell: ERROR: writing export file /dev/full"},
      {"--export-picture-to=/dev/full", "a.vell: ERROR: writing export file /dev/full"},
      {"--export-tags-to=nodir/tags.txt",
       "a.vell: ERROR: can't open export file nodir/tags.txt: No such file or directory"},
  };
  for (const Refusal &refusal : refusals) {
    const Outcome r = run({refusal.argument, "a.vell"});
    EXPECT_EQ(r.status, 1) << refusal.argument;
    EXPECT_EQ(r.first_err_line(), refusal.first_line) << refusal.argument;
    EXPECT_EQ(slurp(at("a.vell")), before) << refusal.argument;
  }
}

TEST_F(Metavell, PicturesImportAndExportByteForByte) {
  make_stream("a.vell", {padding_block(100)});
  std::string image;
  // Since 7 is odd, i * 7 runs through all byte values every 256 steps, and i / 256 shifts each
  // round by one. The image therefore contains zeros and line ends, which handling it as text
  // would damage.
  for (int i = 0; i < 3000; i++) image += static_cast<char>(i * 7 + i / 256);
  spit(at("cover.bin"), image);
  spit(at("icon.bin"), "icon bytes");

  // The parts are type, MIME type, description, size with depth, and file; the second picture
  // leaves its description empty.
  Outcome r = run({"--import-picture-from=3|image/png|the front|600x600x24|cover.bin",
               "--import-picture-from=1|image/png||32x32x24|icon.bin", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  // New pictures go behind the blocks already there but before the padding, in the order of the
  // options. Blocks 2 and 3 are therefore the pictures and block 4 is the padding.
  EXPECT_EQ(types_of(slurp(at("a.vell"))), (std::vector<uint32_t>{0, 4, 6, 6, 1}));

  // Without a block number the first picture is exported.
  r = run({"--export-picture-to=out1.bin", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(slurp(at("out1.bin")) == image);
  r = run({"--block-number=3", "--export-picture-to=out2.bin", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(at("out2.bin")), "icon bytes");
  r = run({"--block-number=4", "--export-picture-to=out3.bin", "a.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.first_err_line(), "a.vell: ERROR: VELL file has no PICTURE block at block #4");
  r = run({"--export-picture-to=-", "a.vell"});
  EXPECT_TRUE(r.out == image) << r.out.size() << " bytes";

  const std::string before = slurp(at("a.vell"));
  // The stream already holds a picture of type 1. The status in the message is OK because the
  // refusal comes from the tool's rule, not from reading the file.
  r = run({"--import-picture-from=1|image/png||32x32x24|icon.bin", "a.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.first_err_line(),
            "a.vell: ERROR: VELL stream can only have one 32x32 standard icon (type=1) PICTURE "
            "block, status = \"VELL__METADATA_CHAIN_STATUS_OK\"");
  // Three colours cannot be told apart with 1 bit of depth, which gives two at most.
  r = run({"--import-picture-from=3|image/png||1x1x1/3|icon.bin", "a.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.first_err_line(),
            "a.vell: ERROR: while parsing picture specification \"3|image/png||1x1x1/3|icon.bin\": "
            "invalid picture specification: can't parse resolution/color part");
  // A picture too large for any block is refused before anything is written.
  spit(at("huge.bin"), std::string(16777216, 'p'));
  // The file is 2^24 bytes, one more than a 24-bit block length can state, even before the other
  // picture fields are counted.
  r = run({"--import-picture-from=3|image/png||1x1x24|huge.bin", "a.vell"});
  EXPECT_EQ(r.status, 1);
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(r.first_err_line().rfind("a.vell: ERROR: ", 0), 0u) << r.err;
  EXPECT_EQ(slurp(at("a.vell")), before);
  expect_audio_intact(at("a.vell"));
}

TEST_F(Metavell, PaddingAddMergeSortAndRemove) {
  make_stream("a.vell", {padding_block(10), comment_block({"A=1"}), padding_block(20)});
  // Reads the file again on each call, so it always shows the state after the latest run.
  auto lengths = [&] {
    std::vector<std::pair<uint32_t, uint32_t>> list;
    for (const BlockInfo &b : blocks_of(slurp(at("a.vell")))) list.push_back({b.type, b.length});
    return list;
  };
  using L = std::vector<std::pair<uint32_t, uint32_t>>;
  // The length of the comment block depends on the vendor string, so it is taken from the file. It
  // is block 2, behind STREAMINFO and the first padding.
  const uint32_t comment_length = lengths()[2].second;

  // An added block is never merged into the padding before it, and the write uses no padding.
  Outcome r = run({"--add-padding=0", "--add-padding=100", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lengths(), (L{{0, 34}, {1, 10}, {4, comment_length}, {1, 20}, {1, 0}, {1, 100}}));

  r = run({"--merge-padding", "--dont-use-padding", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only neighbouring paddings are joined, and each one that goes gives up its 4-byte header as
  // well: 20 + (4 + 0) + (4 + 100) = 128. The padding of 10 stands alone and stays.
  EXPECT_EQ(lengths(), (L{{0, 34}, {1, 10}, {4, comment_length}, {1, 128}}));

  r = run({"--sort-padding", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Sorting moves all padding to the end and joins it there: 10 + 4 + 128 = 142.
  EXPECT_EQ(lengths(), (L{{0, 34}, {4, comment_length}, {1, 142}}));

  // Removing with padding turns the block into padding that ends up merged at the end; the
  // file keeps its size.
  const size_t size = slurp(at("a.vell")).size();
  r = run({"--remove", "--block-type=VORBIS_COMMENT", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The removed block adds its own header and body to the 142 bytes, which is why the file size
  // cannot change.
  EXPECT_EQ(lengths(), (L{{0, 34}, {1, 142 + 4 + comment_length}}));
  EXPECT_EQ(slurp(at("a.vell")).size(), size);

  // STREAMINFO is never removed.
  r = run({"--remove-all", "--dont-use-padding", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lengths(), (L{{0, 34}}));
  // Naming block 0 directly is no error either; the run succeeds and the block stays.
  r = run({"--remove", "--block-number=0", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lengths(), (L{{0, 34}}));

  r = run({"--append", "a.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: --append not implemented yet\n");

  expect_audio_intact(at("a.vell"));
}

// One entry of a seek table: a sample number, the offset of its frame counted from the first
// frame, and the number of samples in that frame.
struct Point {
  uint64_t sample, offset;
  uint32_t frame_samples;
};

std::vector<Point> seek_points(const std::string &file) {
  std::vector<Point> points;
  for (const BlockInfo &b : blocks_of(file)) {
    if (b.type != VELL__METADATA_TYPE_SEEKTABLE) continue;
    // An entry takes 18 bytes: 8 for the sample, 8 for the offset and 2 for the frame's samples.
    for (size_t at = b.body; at < b.body + b.length; at += 18)
      points.push_back({big_endian(file, at, 8), big_endian(file, at + 8, 8),
                        static_cast<uint32_t>(big_endian(file, at + 16, 2))});
  }
  return points;
}

TEST_F(Metavell, SeekPointsLandOnFrameStarts) {
  make_stream("a.vell", {padding_block(500)});
  // The four forms in turn: 3x spreads three points evenly over the stream, X adds a placeholder,
  // and a bare number asks for the frame that holds that sample.
  const Outcome r = run({"--add-seekpoint=3x", "--add-seekpoint=X", "--add-seekpoint=5000",
                         "--add-seekpoint=0", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string after = slurp(at("a.vell"));
  const std::string audio = audio_of(after);
  // The seek table is put directly behind STREAMINFO, before the comment block.
  EXPECT_EQ(types_of(after), (std::vector<uint32_t>{0, 3, 4, 1}));

  // 3x asks for 0, 13320 and 26640, which lie in frames 0, 3 and 6; 5000 lies in frame 1; the
  // repeated 0 is dropped when the request is sorted.
  const std::vector<Point> points = seek_points(after);
  ASSERT_EQ(points.size(), 5u);
  // Each request moves back to the start of its frame: 13320 / 4096 is 3.25, so the point is 3 *
  // 4096 = 12288; 26640 becomes 6 * 4096 = 24576 and 5000 becomes 4096.
  const uint64_t wanted[] = {0, 4096, 12288, 24576};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(points[i].sample, wanted[i]) << i;
    EXPECT_EQ(points[i].frame_samples, kBlocksize) << i;
    // Guards the two reads of audio bytes below, which would otherwise go past the end for a wrong
    // offset.
    ASSERT_LT(points[i].offset + 1, audio.size());
    // Every point is the start of a frame: a sync code, and its frame number.
    EXPECT_EQ(static_cast<unsigned char>(audio[points[i].offset]), 0xFF) << i;
    // The mask leaves the lowest bit out of the comparison, so the check accepts either value of
    // it.
    EXPECT_EQ(static_cast<unsigned char>(audio[points[i].offset + 1]) & 0xFE, 0xF8) << i;
  }
  EXPECT_EQ(points[0].offset, 0u);
  // The placeholder stands last, behind all real points.
  EXPECT_EQ(points[4].sample, VELL__SEEKPOINT_PLACEHOLDER);
  expect_audio_intact(at("a.vell"));
}

TEST_F(Metavell, SeekPointsPastTheAudioBecomePlaceholders) {
  make_stream("a.vell");
  // A STREAMINFO that claims twice the samples the frames hold.
  Outcome r = run({"--set-total-samples=" + std::to_string(2 * kTotalSamples), "a.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The points are spread over the claimed 79920 samples, so they lie 19980 apart and only the
  // first two fall within the 39960 that exist.
  r = run({"--add-seekpoint=4x", "a.vell"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Point> points = seek_points(slurp(at("a.vell")));
  ASSERT_EQ(points.size(), 4u);
  // 0 and 19980 lie in the audio; 39960 and 59940 do not, and must not point at the first frame.
  EXPECT_EQ(points[0].sample, 0u);
  // Sample 19980 lies in frame 4, which starts at 16384.
  EXPECT_EQ(points[1].sample, 4u * kBlocksize);
  EXPECT_NE(points[1].offset, 0u);
  EXPECT_EQ(points[2].sample, VELL__SEEKPOINT_PLACEHOLDER);
  EXPECT_EQ(points[3].sample, VELL__SEEKPOINT_PLACEHOLDER);
}

TEST_F(Metavell, CueSheetImportAddsSeekPointsAndExportsBack) {
  make_stream("a.vell");
  spit(at("disc.cue"),
       "FILE \"disc.wav\" WAVE\n"
       "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:00:30\n    INDEX 01 00:00:40\n");
  Outcome r = run({"--import-cuesheet-from=disc.cue", "a.vell"});
  // The last number in a cue sheet time counts CD frames, 75 to a second or 588 samples each at
  // 44100 Hz, so 30 is sample 17640 and 40 is sample 23520.
  EXPECT_EQ(r.status, 0) << r.err;
  // 39960 samples do not end on a CD frame: kept, but not as a CD cue sheet.
  EXPECT_EQ(r.err,
            "a.vell: WARNING cuesheet \"disc.cue\" is not audio CD compliant: CD-DA cue sheet "
            "lead-out offset must be evenly divisible by 588 samples\n");
  EXPECT_EQ(types_of(slurp(at("a.vell"))), (std::vector<uint32_t>{0, 3, 4, 5}));
  // Index points at 0, 17640 and 23520 land on the frames that hold them.
  const std::vector<Point> points = seek_points(slurp(at("a.vell")));
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].sample, 0u);
  // 17640 lies in frame 4, which starts at 16384, and 23520 in frame 5, which starts at 20480.
  EXPECT_EQ(points[1].sample, 16384u);
  EXPECT_EQ(points[2].sample, 20480u);

  r = run({"--export-cuesheet-to=-", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The sheet was not kept as a CD one, so positions are written as plain sample numbers instead
  // of times. The lead-in and lead-out have no cue sheet command and go into REM lines.
  EXPECT_EQ(r.out,
            "FILE \"a.vell\" VELL\n  TRACK 01 AUDIO\n    INDEX 01 0\n  TRACK 02 AUDIO\n"
            "    INDEX 00 17640\n    INDEX 01 23520\nREM VELL__lead-in 88200\n"
            "REM VELL__lead-out 170 39960\n");
  r = run({"--export-cuesheet-to=disc2.cue", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A file and standard output have to receive the same text.
  EXPECT_EQ(slurp(at("disc2.cue")), run({"--export-cuesheet-to=-", "a.vell"}).out);

  const std::string before = slurp(at("a.vell"));
  // A stream holds one cue sheet at most, so a second import is refused rather than replacing the
  // first.
  r = run({"--import-cuesheet-from=disc.cue", "a.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.first_err_line(), "a.vell: ERROR: VELL file already has CUESHEET block");
  EXPECT_EQ(slurp(at("a.vell")), before);
  expect_audio_intact(at("a.vell"));

  // A byte-order mark before the first line does not hide it.
  make_stream("b.vell");
  // The literal is split behind the mark because C and A are hex digits and would be taken into
  // the last escape.
  spit(at("marked.cue"), "\xEF\xBB\xBF" "CATALOG 1234567890123\n" + slurp(at("disc.cue")));
  r = run({"--no-cued-seekpoints", "--import-cuesheet-from=marked.cue", "--export-cuesheet-to=-",
           "b.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "CATALOG 1234567890123");
}

TEST_F(Metavell, ReplayGainTagsAnAlbumAndRefusesFilesThatDoNotMatch) {
  make_stream("a.vell");
  make_stream("b.vell");
  // Carries the same samples as the others and differs only in its stated rate.
  make_stream("c.vell", {}, 48000);
  make_stream("d.vell", {}, 96000);

  Outcome r = run({"--add-replay-gain", "--set-tag=TITLE=one", "a.vell", "b.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Exports to standard output, which has no file name prefix, so the two texts can be compared
  // directly.
  const std::string tags_a = run({"--export-tags-to=-", "a.vell"}).out;
  const std::string tags_b = run({"--export-tags-to=-", "b.vell"}).out;
  EXPECT_EQ(tags_a, tags_b);  // the same audio: the same track and album values
  std::istringstream lines(tags_a);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find('=')));
  // TITLE comes first although its option was given second, so the gain tags are added after the
  // other edits. The order here is part of the check.
  EXPECT_EQ(names, (std::vector<std::string>{"TITLE", "REPLAYGAIN_REFERENCE_LOUDNESS",
                                             "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
                                             "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK"}));
  EXPECT_NE(tags_a.find("REPLAYGAIN_REFERENCE_LOUDNESS=89.0 dB\n"), std::string::npos) << tags_a;
  expect_audio_intact(at("a.vell"));

  // Files that cannot form one album are refused before any of them changes.
  const std::string before_a = slurp(at("a.vell")), before_c = slurp(at("c.vell"));
  struct Refusal {
    std::vector<std::string> args;
    std::string first_line;
  };
  // The last case gives the option twice and puts a readable file before the missing one, so the
  // first file would already carry new tags if files were handled one at a time.
  const Refusal refusals[] = {
      {{"--add-replay-gain", "a.vell", "c.vell"},
       "c.vell: ERROR: sample rate of 48000 Hz does not match previous files' 44100 Hz"},
      {{"--add-replay-gain", "d.vell"}, "d.vell: ERROR: sample rate of 96000 Hz is not supported"},
      {{"--add-replay-gain", "--add-replay-gain", "a.vell", "missing.vell"},
       "missing.vell: ERROR: reading metadata, status = "
       "\"VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE\""},
  };
  for (const Refusal &refusal : refusals) {
    r = run(refusal.args);
    EXPECT_EQ(r.status, 1) << refusal.first_line;
    EXPECT_EQ(r.first_err_line(), refusal.first_line);
    EXPECT_EQ(slurp(at("a.vell")), before_a);
    EXPECT_EQ(slurp(at("c.vell")), before_c);
  }

  r = run({"--remove-replay-gain", "--export-tags-to=-", "a.vell"});
  EXPECT_EQ(r.status, 0) << r.err;
  // All five gain tags go, the reference loudness included, and other tags stay.
  EXPECT_EQ(r.out, "TITLE=one\n");
}

TEST_F(Metavell, UnreadableFilesAreReportedAndTheOthersStillProcessed) {
  make_stream("a.vell");
  spit(at("junk.vell"), "this is not a stream at all");
  // The two bad files come first, so the edit of a.vell shows that the run went on past them. One
  // failure is enough for exit status 1.
  const Outcome r = run({"--set-tag=A=1", "junk.vell", "missing.vell", "a.vell"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("junk.vell: ERROR: reading metadata, status = "
                       "\"VELL__METADATA_CHAIN_STATUS_NOT_A_VELL_FILE\"\n\nThe file does not "
                       "appear to be a VELL file.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("missing.vell: ERROR: reading metadata, status = "
                       "\"VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE\"\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(run({"--show-tag=A", "a.vell"}).out, "A=1\n");
  EXPECT_EQ(slurp(at("junk.vell")), "this is not a stream at all");

  // A name ending in .ogg is read as Ogg by the major operations, which this build cannot;
  // the shorthand operations read every file natively.
  spit(at("a.ogg"), slurp(at("a.vell")));
  // The copy holds an ordinary native stream, so only its name can cause the failure, and
  // --show-bps below reads the very same bytes.
  Outcome listed = run({"--list", "a.ogg"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.err,
            "a.ogg: ERROR: reading metadata, status = \"VELL__METADATA_CHAIN_STATUS_INTERNAL_ERROR\"\n");
  EXPECT_EQ(run({"--show-bps", "a.ogg"}).out, "16\n");

  // --help runs the operations after printing the help.
  listed = run({"--help", "--list", "--block-number=0", "a.vell"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind("=====", 0), 0u);
  // The last line of the help is followed directly by the listing.
  EXPECT_NE(listed.out.find("    single block.\nMETADATA block #0\n"), std::string::npos);
}

// What is not a regular file is refused as a file that cannot be opened, directly or through a
// symbolic link, by a listing and by an edit, at once: a FIFO nobody writes to does not hold
// the run. The node stays what it was.
TEST_F(Metavell, RefusesWhatIsNotARegularFileWithoutWaiting) {
  // A run that hangs is killed and shows up as a wrong status. The value needs no reset, since
  // each test gets a new fixture.
  time_limit_ = 20;
  for (const SpecialFile kind : kAllSpecialFiles) {
    // Some kinds may not be possible on this system or for this user. They are named in the output
    // and left out, not counted as failures.
    if (!make_special_file(kind, at("node"))) {
      std::printf("not made here: %s\n", special_file_text(kind));
      continue;
    }
    ASSERT_EQ(symlink("node", at("link.vell").c_str()), 0);
    for (const char *name : {"node", "link.vell"}) {
      for (const char *operation : {"--list", "--set-tag=A=1"}) {
        SCOPED_TRACE(std::string(special_file_text(kind)) + " as " + name + ", " + operation);
        const Outcome r = run({operation, name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(name) +
                             ": ERROR: reading metadata, status = "
                             "\"VELL__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE\"\n\nThe VELL file could "
                             "not be opened.  Most likely the file does not exist\nor is not readable.\n");
        // A rewrite would have put a regular file under this name.
        EXPECT_TRUE(is_special_file(kind, at("node")));
      }
    }
    // The next round uses both names again, so they have to be free.
    std::remove(at("link.vell").c_str());
    std::remove(at("node").c_str());
  }
}

// A rewrite that is refused says why. A folder that cannot take the temporary file is told with
// the system's reason, and so is a temporary name already taken; a file the user may not write
// is not rewritten, however large the edit, even in a folder the user may write. Each file stays
// as it was: bytes, owner and mode. Run under an unprivileged user's permissions.
TEST_F(Metavell, RefusedRewritesSayWhy) {
  const uid_t *user = permission_bound_user();
  // The run happens as another user, who must be able to write its output files here, and
  // temporary files too, so that only the obstacle of each case stands in the way.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(at("locked").c_str(), 0755), 0);
  for (const char *name : {"locked/own.vell", "theirs.vell", "left.vell"})
    make_stream(name, {padding_block(100)});
  spit(at("left.vell.metadata_edit"), "leftover");
  if (user != nullptr) {
    // The stream in the locked folder is given to the user, so the folder's mode is the only thing
    // that prevents its rewrite.
    ASSERT_EQ(chown(at("locked/own.vell").c_str(), *user, *user), 0);
  }
  ASSERT_EQ(chmod(at("theirs.vell").c_str(), 0444), 0);
  // Only done now, because the stream inside had to be created first.
  ASSERT_EQ(chmod(at("locked").c_str(), 0555), 0);
  // The value takes 1000 bytes and the padding has 100, so the edit cannot be made in place.
  const std::string edit = "--set-tag=COMMENT=" + std::string(1000, 'c');  // far past the padding

  const struct {
    const char *file;
    const char *status;
    const char *explanation;
  } cases[] = {
      {"locked/own.vell", "ERROR_OPENING_FILE",
       "The temporary file for rewriting the VELL file could not be created in its\n"
       "directory: Permission denied\n"},
      {"left.vell", "ERROR_OPENING_FILE",
       "The temporary file for rewriting the VELL file could not be created in its\n"
       "directory: File exists\n"},
      {"theirs.vell", "NOT_WRITABLE", "The VELL file does not have write permissions.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    struct stat before;
    ASSERT_EQ(stat(at(c.file).c_str(), &before), 0);
    const std::string bytes = slurp(at(c.file));
    // Runs inside a child process with the user's permissions. The folder is set up before and the
    // files are compared afterwards in this process, which can still reach everything.
    const auto check = [&] {
      const Outcome r = run({edit, c.file});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string(c.file) + ": ERROR: writing VELL file, status = "
                                             "\"VELL__METADATA_CHAIN_STATUS_" +
                           c.status + "\"\n\n" + c.explanation);
    };
    EXPECT_TRUE(holds_in_child(check, 60, user));
    struct stat after;
    ASSERT_EQ(stat(at(c.file).c_str(), &after), 0);
    EXPECT_TRUE(slurp(at(c.file)) == bytes) << "the file changed";
    // The same inode shows that the file was not replaced, even by an identical copy.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  EXPECT_EQ(slurp(at("left.vell.metadata_edit")), "leftover");
  struct stat st;
  // The call is expected to fail: no temporary file may remain next to the stream that must not be
  // written. Using lstat means that even a dangling link under that name would be noticed.
  EXPECT_NE(lstat(at("theirs.vell.metadata_edit").c_str(), &st), 0);
  ASSERT_EQ(chmod(at("locked").c_str(), 0755), 0);  // so that the folder can be removed
}

}  // namespace
