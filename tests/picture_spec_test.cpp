/*
 * Checks two layers of picture import: recognising image bytes and reading their dimensions, then
 * turning a textual specification into a metadata block. The image tests feed tables of in-memory
 * samples, well formed and damaged, straight to the two image functions. The specification tests
 * work on real files that the fixture writes to a scratch directory before each test, and compare
 * the returned block field by field or the error text exactly. The last test resizes one such file
 * to probe the block size limit from both sides.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "grabbag/image_info.h"
#include "grabbag/picture.h"
#include "support/images.h"
#include "support/metadata_objects.h"
#include "support/scratch_dir.h"

using namespace images;

namespace {

// A view into the string, not a copy: the pointer holds only while the string lives unmodified.
const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

struct Dimensions {
  uint32_t width, height, depth, colors;
  bool operator==(const Dimensions &) const = default;
};

// googletest finds this by argument-dependent lookup, so it stays in the namespace of the struct.
// A failed comparison then prints as 31x47x24/0 instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Dimensions &d) {
  return os << d.width << "x" << d.height << "x" << d.depth << "/" << d.colors;
}

}  // namespace

// A signature counts only when complete: all 8 PNG bytes (7 give null), all 6 of GIF87a or GIF89a,
// and the first 2 of a JPEG. The rest of the image need not be there.
TEST(ImageInfo, GuessMimeType) {
  const struct {
    std::string data;
    const char *mime;
  } cases[] = {
      {kPngSignature, "image/png"},      {kPngSignature.substr(0, 7), nullptr}, {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},           {"GIF88a", nullptr},                   {"GIF89", nullptr},
      {"\xFF\xD8", "image/jpeg"},        {"\xFF", nullptr},                     {"", nullptr},
      {"BM\0\0\0\0", nullptr},
  };
  for (const auto &c : cases) {
    const char *mime = grabbag__image_guess_mime_type(bytes(c.data), static_cast<uint32_t>(c.data.size()));
    if (c.mime == nullptr) EXPECT_EQ(mime, nullptr) << c.data;
    else EXPECT_STREQ(mime, c.mime) << c.data;
  }
}

TEST(ImageInfo, Dimensions) {
  // Values the reader must overwrite. The "unknown colour type" case relies on them: it succeeds
  // with depth still 99, showing that depth is left alone there while colors is set to 0.
  constexpr Dimensions kUnset{1, 2, 99, 77};
  // Also the source of "IHDR cut short": 8 + 24 bytes keep the signature and all but one byte of
  // the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4 CRC), so even a missing checksum byte is
  // refused.
  const std::string png_rgb = png(31, 47, 8, 2);
  const struct Case {
    const char *name, *mime;
    std::string data;
    bool ok;
    // Depth is bits per pixel: 16-bit grey with alpha gives 2 * 16 = 32, a 12-bit JPEG of three
    // components 36. Palette PNGs and GIFs report 24 whatever their index width, and only they
    // have non-zero colors. For PNG that is the declared PLTE length over 3, so 0xFFFFFFFF yields
    // 0x55555555 although just three bytes of palette follow.
    Dimensions want;
  } cases[] = {
      {"grey", "image/png", png(30, 20, 8, 0), true, {30, 20, 8, 0}},
      {"rgb", "image/png", png_rgb, true, {31, 47, 24, 0}},
      {"grey+alpha 16", "image/png", png(5, 6, 16, 4), true, {5, 6, 32, 0}},
      {"rgba", "image/png", png(32, 32, 8, 6), true, {32, 32, 32, 0}},
      {"large", "image/png", png(0xFFFFFFFFu, 0x80000000u, 8, 2), true, {0xFFFFFFFFu, 0x80000000u, 24, 0}},
      {"palette", "image/png", png(30, 20, 4, 3, 7), true, {30, 20, 24, 7}},
      {"palette after chunk", "image/png", png(30, 20, 8, 3, 23, png_chunk("gAMA", be32(45455))), true,
       {30, 20, 24, 23}},
      {"palette missing", "image/png", png(30, 20, 8, 3), false, {}},
      {"unknown colour type", "image/png", png(9, 8, 8, 5), true, {9, 8, 99, 0}},
      {"only the signature", "image/png", kPngSignature, false, {}},
      {"IHDR cut short", "image/png", png_rgb.substr(0, 8 + 24), false, {}},
      {"IHDR of another length is skipped", "image/png",
       kPngSignature + png_chunk("IHDR", std::string(14, '\1')) + png_chunk("IEND", ""), false, {}},
      {"skipped chunk past the end", "image/png", kPngSignature + png_chunk("tEXt", 100, "abc") + std::string(20, 0),
       false, {}},
      // length + 12 wraps to 4 in 32 bits: it must not pass for a fitting chunk.
      {"chunk length near 2^32", "image/png",
       kPngSignature + png_chunk("tEXt", 0xFFFFFFF8u, "") + png_rgb.substr(8), false, {}},
      {"PLTE length near 2^32 after palette IHDR", "image/png",
       kPngSignature + ihdr(3, 4, 8, 3) + png_chunk("PLTE", 0xFFFFFFFFu, "abc"), true, {3, 4, 24, 0x55555555u}},
      {"PLTE before IHDR is skipped", "image/png",
       kPngSignature + png_chunk("PLTE", std::string(6, 0)) + ihdr(3, 4, 8, 3) + png_chunk("PLTE", std::string(9, 0)),
       true, {3, 4, 24, 3}},
      {"not a PNG", "image/png", gif(1, 1, 0), false, {}},

      {"baseline", "image/jpeg", jpeg(30, 20, 1), true, {30, 20, 8, 0}},
      {"progressive", "image/jpeg", jpeg(31, 47, 3, 0xC2), true, {31, 47, 24, 0}},
      {"every frame kind", "image/jpeg", jpeg(65535, 2, 4, 0xCF), true, {65535, 2, 32, 0}},
      {"12-bit", "image/jpeg", kJpegStart + jpeg_frame(0xC1, 7, 9, 3, 12), true, {7, 9, 36, 0}},
      {"fill bytes and junk", "image/jpeg", kJpegStart + "junk\xFF\xFF\xFF" + kJpegApp0.substr(1) + "\x00\x01" +
                                                jpeg_frame(0xC0, 3, 5, 3),
       true, {3, 5, 24, 0}},
      {"DHT and JPG markers are skipped", "image/jpeg",
       kJpegStart + jpeg_segment(0xC4, "xx") + jpeg_segment(0xC8, "") + jpeg_frame(0xC0, 3, 5, 1), true, {3, 5, 8, 0}},
      {"scan before frame", "image/jpeg", kJpegStart + jpeg_segment(0xDA, "xx") + jpeg_frame(0xC0, 3, 5, 1), false,
       {}},
      {"end before frame", "image/jpeg", kJpegStart + "\xFF\xD9" + jpeg_frame(0xC0, 3, 5, 1), false, {}},
      {"frame segment too short", "image/jpeg", kJpegStart + jpeg_segment(0xC0, "\x08\0\1\0\1"), false, {}},
      {"frame longer than the data", "image/jpeg", kJpegStart + jpeg_frame(0xC0, 3, 5, 3).substr(0, 12), false, {}},
      {"segment length below 2", "image/jpeg", kJpegStart + "\xFF\xE0\x00\x01" + jpeg_frame(0xC0, 3, 5, 1), false,
       {}},
      {"segment longer than the data", "image/jpeg", kJpegStart + "\xFF\xE0\xFF\xFF" + jpeg_frame(0xC0, 3, 5, 1),
       false, {}},
      {"marker at the end", "image/jpeg", kJpegStart + "\xFF\xC0", false, {}},
      {"only FF bytes", "image/jpeg", kJpegStart + "\xFF\xFF\xFF", false, {}},
      {"nothing after start", "image/jpeg", kJpegStart, false, {}},
      {"not a JPEG", "image/jpeg", "\xFF\xD9\xFF\xC0", false, {}},

      {"gif 2 colours", "image/gif", gif(24, 24, 0), true, {24, 24, 24, 2}},
      {"gif 256 colours", "image/gif", gif(12, 8, 7, "GIF87a"), true, {12, 8, 24, 256}},
      {"gif 13 bytes", "image/gif", gif(12, 8, 7).substr(0, 13), false, {}},
      {"gif wide", "image/gif", gif(65535, 258, 6), true, {65535, 258, 24, 128}},

      {"unknown MIME type", "image/bmp", png_rgb, false, {}},
      {"MIME type is exact", "image/PNG", png_rgb, false, {}},
  };
  for (const Case &c : cases) {
    // The cases share the same assertion lines, so the name is what identifies a failing one.
    SCOPED_TRACE(c.name);
    // An exactly sized heap copy, so that any read past the end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size() + (c.data.empty() ? 1 : 0)]);
    std::memcpy(exact.get(), c.data.data(), c.data.size());
    Dimensions got = kUnset;
    const bool ok = grabbag__image_read_dimensions(c.mime, exact.get(), static_cast<uint32_t>(c.data.size()),
                                                   &got.width, &got.height, &got.depth, &got.colors);
    EXPECT_EQ(ok, c.ok);
    // After a failure the four outputs are not compared: callers get no promise about their
    // contents.
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

class PictureSpecification : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no case runs without its
    // files.
    ASSERT_TRUE(dir_.ok());
    dir_.write("rgb.png", png(31, 47, 8, 2));
    dir_.write("palette.png", png(30, 20, 8, 3, 7));
    dir_.write("icon.png", png(32, 32, 8, 6));
    // Right width but wrong height for a type 1 icon; icon.gif below has the right size but the
    // wrong format. Each breaks a single icon condition.
    dir_.write("wide.png", png(32, 24, 8, 6));
    dir_.write("icon.gif", gif(32, 32, 3));
    dir_.write("photo.jpg", jpeg(640, 480, 3, 0xC2));
    dir_.write("junk.bin", "not an image at all");
    dir_.write("empty", "");
    mkdir(dir_.path("folder").c_str(), 0755);
  }

  // The specification with every '@' replaced by the scratch directory.
  std::string spec(const std::string &text) const {
    std::string s = text;
    const std::string where = dir_.path("");
    // The search restarts at the front after each replacement, so the directory's own path must
    // not contain '@' or the loop would not end. A '|' in it would also shift the fields of the
    // specification.
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, where);
    return s;
  }

  ScratchDir dir_;
};

// A specification is either a bare file name or exactly five fields split by four bars: type, MIME
// type, description, resolution, file. Three or five bars are refused. Empty leading fields take
// defaults: type 3, a MIME type guessed from the file's bytes, an empty description, and
// dimensions read from the file.
TEST_F(PictureSpecification, Cases) {
  const char *const kOpen = "error opening picture file";
  const char *const kSpec = "invalid picture specification";
  const char *const kType = "invalid picture type";
  // For text that is malformed or contradicts itself. Colors may not exceed 2^depth: 1x2x3/8
  // passes, 1x2x3/9 does not. Depth 32 accepts 4000000000, so the check must not shift a 32-bit
  // value by 32.
  const char *const kRes = "invalid picture specification: can't parse resolution/color part";
  // With "-->" the last field is a link that is stored, not opened, so an incomplete resolution
  // has nothing to fall back on.
  const char *const kUrl = "unable to extract resolution and color info from URL, user must set explicitly";
  const char *const kGuess = "unable to guess MIME type from file, user must set explicitly";
  // A zero or empty width, height or depth is not a syntax error but means "ask the file": 7x8x
  // with rgb.png yields 31x47x24, the given 7 and 8 being dropped. This message appears when the
  // file then cannot be read as the stated MIME type.
  const char *const kDims = "unable to extract resolution and color info from file, user must set explicitly";
  // Type 1 alone has this rule. A link passes on its stated size, since its MIME type "-->" cannot
  // tell the format.
  const char *const kIcon = "type 1 icon must be a 32x32 pixel PNG";
  const struct Case {
    const char *spec;
    const char *error;  // null: success with the fields below
    uint32_t type = 0;
    const char *mime = nullptr, *description = nullptr;
    Dimensions dims{};
  } cases[] = {
      {"@rgb.png", nullptr, 3, "image/png", "", {31, 47, 24, 0}},
      {"@palette.png", nullptr, 3, "image/png", "", {30, 20, 24, 7}},
      {"@photo.jpg", nullptr, 3, "image/jpeg", "", {640, 480, 24, 0}},
      {"@icon.gif", nullptr, 3, "image/gif", "", {32, 32, 24, 16}},
      {"0|image/png|front|1x2x3/8|@rgb.png", nullptr, 0, "image/png", "front", {1, 2, 3, 8}},
      {"20||a b|7x8x|@rgb.png", nullptr, 20, "image/png", "a b", {31, 47, 24, 0}},
      {"999|image/png|||@rgb.png", nullptr, 999, "image/png", "", {31, 47, 24, 0}},
      {"4294967295||||@rgb.png", nullptr, 4294967295u, "image/png", "", {31, 47, 24, 0}},
      {"|image/x-whatever||1x1x1|@junk.bin", nullptr, 3, "image/x-whatever", "", {1, 1, 1, 0}},
      {"||||@junk.bin", kGuess},
      {"||||@empty", kGuess},
      {"|image/png|||@junk.bin", kDims},
      {"|image/jpeg|||@rgb.png", kDims},
      {"|image/png||0x1x1|@junk.bin", kDims},
      {"|image/png||1x2x32/4000000000|@junk.bin", nullptr, 3, "image/png", "", {1, 2, 32, 4000000000u}},
      {"|image/png||1x2x31/2147483648|@junk.bin", nullptr, 3, "image/png", "", {1, 2, 31, 2147483648u}},
      {"|image/png||1x2x0/1|@junk.bin", kDims},
      {"|image/png||x1x2|@junk.bin", kDims},
      {"1|image/png|||@icon.png", nullptr, 1, "image/png", "", {32, 32, 32, 0}},
      {"1||||@icon.png", nullptr, 1, "image/png", "", {32, 32, 32, 0}},
      {"1||||@wide.png", kIcon},
      {"1||||@icon.gif", kIcon},
      {"1|-->||32x32x8|http://example.com/i.png", nullptr, 1, "-->", "", {32, 32, 8, 0}},
      {"|-->|desc|320x240x9|http://example.com/a.gif", nullptr, 3, "-->", "desc", {320, 240, 9, 0}},
      {"|-->|desc||http://example.com/a.gif", kUrl},
      {"|-->|desc|320x240x|http://example.com/a.gif", kUrl},
      {"1|-->|desc|32x24x9|http://example.com/a.gif", kIcon},
      {"", kOpen},
      {"||||", kOpen},
      {"|image/gif|||", kOpen},
      {"@missing.png", kOpen},
      // A directory (like a pipe or a device) has no size to read a picture of.
      {"@folder", kOpen},
      {"|||", kSpec},
      {"|||||@rgb.png", kSpec},
      {"||||a|b", kSpec},
      {"abc||||@rgb.png", kType},
      {"-1||||@rgb.png", kType},
      {" 3||||@rgb.png", kType},
      {"4294967296||||@rgb.png", kType},
      {"|image/gif|desc|320|@icon.gif", kRes},
      {"|image/gif|desc|320x240|@icon.gif", kRes},
      {"|image/gif|desc|320x240x9/2345|@icon.gif", kRes},
      {"|image/gif|desc|1x2x3/9|@icon.gif", kRes},
      {"|image/gif|desc|1x2x3x4|@icon.gif", kRes},
      {"|image/gif|desc|1/2x3|@icon.gif", kRes},
      {"|image/gif|desc|1x2/3|@icon.gif", kRes},
      {"|image/gif|desc|1x2x3/4/5|@icon.gif", kRes},
      {"|image/gif|desc|1x2x3/4x5|@icon.gif", kRes},
      {"|image/gif|desc|1X2X3|@icon.gif", kRes},
      {"|image/gif|desc|4294967296x1x1|@icon.gif", kRes},
      {"|image/gif|desc|1x1x1/99999999999|@icon.gif", kRes},
  };
  for (const Case &c : cases) {
    const std::string text = spec(c.spec);
    SCOPED_TRACE(text);
    // A marker that differs from both outcomes: a failure must replace it with a message, and a
    // success must replace it with null.
    const char *error = "(not set)";
    MetadataObjectPtr block(grabbag__picture_parse_specification(text.c_str(), &error));
    if (c.error != nullptr) {
      EXPECT_FALSE(block);
      EXPECT_STREQ(error, c.error);
      continue;
    }
    // Fatal, unlike the checks after it, because they dereference the block.
    ASSERT_TRUE(block) << error;
    EXPECT_EQ(error, nullptr);
    const VELL__Picture &p = block->data.picture;
    EXPECT_EQ(p.type, c.type);
    EXPECT_STREQ(p.mime_type, c.mime);
    EXPECT_STREQ(reinterpret_cast<const char *>(p.description), c.description);
    EXPECT_EQ((Dimensions{p.width, p.height, p.depth, p.colors}), c.dims);
    // The 32 bytes are eight 32-bit fields: type, three lengths, width, height, depth and colors.
    // The strings count without their terminators, so rgb.png with no description gives 32 + 9 + 0
    // plus the file size.
    EXPECT_EQ(block->length, 32u + std::strlen(p.mime_type) + std::strlen(c.description) + p.data_length);
    // The text after the last bar, or the whole text when there is none, as in "@rgb.png".
    const std::string file = text.substr(text.rfind('|') == std::string::npos ? 0 : text.rfind('|') + 1);
    std::string want;
    // For a link the picture data is the URL text itself; otherwise it must equal the file byte
    // for byte.
    if (std::strcmp(c.mime, "-->") == 0) {
      want = file;
    } else {
      std::ifstream in(file, std::ios::binary);
      want.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Built with an explicit length because image data contains zero bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.data), p.data_length), want);
  }
}

// A null specification returns null without touching the error, and a null error pointer makes
// even a valid specification fail.
TEST_F(PictureSpecification, NullArguments) {
  const char *error = "untouched";
  EXPECT_EQ(grabbag__picture_parse_specification(nullptr, &error), nullptr);
  EXPECT_STREQ(error, "untouched");
  EXPECT_EQ(grabbag__picture_parse_specification(spec("@rgb.png").c_str(), nullptr), nullptr);
}

TEST_F(PictureSpecification, DataMustFitAMetadataBlock) {
  // "image/png" (9) and "d" (1) beside the 32 fixed bytes leave this much for the data.
  const uint32_t room = VELL__MAX_METADATA_BLOCK_LENGTH - 32 - 9 - 1;
  const std::string path = dir_.write("large.png", png(31, 47, 8, 2));
  // Growing a file this way appends zero bytes and keeps the real PNG header, so the dimensions
  // can still be read from it.
  ASSERT_EQ(truncate(path.c_str(), room), 0);
  const char *error = "(not set)";
  MetadataObjectPtr block(grabbag__picture_parse_specification(spec("|image/png|d||@large.png").c_str(), &error));
  ASSERT_TRUE(block) << error;
  // The limit is inclusive: a block of exactly the maximum length is accepted.
  EXPECT_EQ(block->length, VELL__MAX_METADATA_BLOCK_LENGTH);
  EXPECT_EQ(block->data.picture.width, 31u);

  const struct {
    std::string spec;
    // 64 bits wide because the last case, 5 GiB, does not fit in 32. The first two exceed the
    // limit by one byte, through the data and through the longer description. In the third, the
    // file and the 32 fixed bytes fill the block exactly, and the 9 bytes of "image/png" tip it
    // over.
    uint64_t size;
  } too_large[] = {
      {"|image/png|d||@large.png", uint64_t{room} + 1},
      {"|image/png|dd||@large.png", room},
      // The guessed MIME type counts too.
      {"||||@large.png", VELL__MAX_METADATA_BLOCK_LENGTH - 32},
      {"|image/png|||@large.png", uint64_t{5} << 30},
  };
  for (const auto &c : too_large) {
    SCOPED_TRACE(c.spec);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    // Cleared so that the message from the previous case cannot satisfy the check below.
    error = nullptr;
    EXPECT_EQ(grabbag__picture_parse_specification(spec(c.spec).c_str(), &error), nullptr);
    EXPECT_STREQ(error, "picture is too large for a metadata block");
  }
  // Link text obeys the same limit as file data: the run of 'a' alone is as long as a whole block,
  // before the fixed bytes are added.
  const std::string url = "|-->||1x1x1|http://example.com/" + std::string(VELL__MAX_METADATA_BLOCK_LENGTH, 'a');
  EXPECT_EQ(grabbag__picture_parse_specification(url.c_str(), &error), nullptr);
  EXPECT_STREQ(error, "picture is too large for a metadata block");
}
