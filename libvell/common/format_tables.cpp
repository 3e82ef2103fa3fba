// Library texts, name tables and the frame header code tables.
#include "libvell/format.h"

// Translates between the codes in a frame header and the block sizes, sample rates and sample
// widths they stand for, and publishes constant texts and names. Each pair of lookups reads one
// shared table, so the two directions agree. Decoding yields 0 for a code without a fixed value,
// while encoding falls back to a tail code or to 0. All data is constant, so calls need no
// particular order.
const char *const VELL__library_version_string = "1.2.1";
const char *const VELL__library_vendor_string = "reference libVELL 1.2.1 20070917";
const bool VELL__API_SUPPORTS_OGG = false;

const uint8_t VELL__stream_marker[4] = {0x76, 0x45, 0x6C, 0x4C};

const char *const VELL__MetadataTypeNames[7] = {
    "STREAMINFO", "PADDING", "APPLICATION", "SEEKTABLE", "VORBIS_COMMENT", "CUESHEET", "PICTURE"};

const char *const VELL__PictureTypeNames[21] = {
    "Other",
    "32x32 pixels 'file icon' (PNG only)",
    "Other file icon",
    "Cover (front)",
    "Cover (back)",
    "Leaflet page",
    "Media (e.g. label side of CD)",
    "Lead artist/lead performer/soloist",
    "Artist/performer",
    "Conductor",
    "Band/Orchestra",
    "Composer",
    "Lyricist/text writer",
    "Recording Location",
    "During recording",
    "During performance",
    "Movie/video screen capture",
    "A bright coloured fish",
    "Illustration",
    "Band/artist logotype",
    "Publisher/Studio logotype"};

const char *const VELL__ChannelAssignmentNames[4] = {"INDEPENDENT", "LEFT_SIDE", "RIGHT_SIDE",
                                                     "MID_SIDE"};
const char *const VELL__FrameNumberTypeNames[2] = {"FRAME_NUMBER_TYPE_FRAME_NUMBER",
                                                   "FRAME_NUMBER_TYPE_SAMPLE_NUMBER"};
const char *const VELL__SubframeTypeNames[4] = {"CONSTANT", "VERBATIM", "FIXED", "LPC"};
const char *const VELL__ResidualCodingMethodNames[2] = {"PARTITIONED_RICE", "PARTITIONED_RICE2"};

namespace {

// Block sizes of the codes that carry no tail; 0 marks the reserved code and the tail codes.
constexpr uint32_t kBlockSizes[16] = {0,    192,  576,  1152,  2304,  4608,  0,     0,
                                      256,  512,  1024, 2048,  4096,  8192,  16384, 32768};
// Codes 12 to 14 hold 0 because the encoding lookup returns them for rates absent from this table.
constexpr uint32_t kSampleRates[16] = {0,     88200, 176400, 192000, 8000, 16000, 22050, 24000,
                                       32000, 44100, 48000,  96000,  0,    0,     0,     0};
constexpr uint32_t kSampleSizes[8] = {0, 8, 12, 0, 16, 20, 24, 0};

}  // namespace

uint32_t VELL__format_blocksize_from_code(uint32_t code) { return code < 16 ? kBlockSizes[code] : 0; }

// The zero test keeps a block size of 0 from matching an empty entry. 4096 gives 12, while the
// unlisted 200 gives 6 and 1000 gives 7.
uint32_t VELL__format_blocksize_code(uint32_t blocksize) {
  for (uint32_t code = 1; code < 16; code++)
    if (kBlockSizes[code] != 0 && kBlockSizes[code] == blocksize) return code;
  return blocksize <= 256 ? 6 : 7;
}

uint32_t VELL__format_sample_rate_from_code(uint32_t code) {
  return code < 16 ? kSampleRates[code] : 0;
}

uint32_t VELL__format_sample_rate_code(uint32_t sample_rate) {
  for (uint32_t code = 1; code <= 11; code++)
    if (kSampleRates[code] == sample_rate) return code;
  // The order of these tests decides which tail is used: 37000 gives 12, 11030 gives 14 although
  // it would also fit 13, and 11025 gives 13. A rate such as 96001 fits none and gives 0.
  if (sample_rate <= 255000 && sample_rate % 1000 == 0) return 12;
  if (sample_rate % 10 == 0 && sample_rate / 10 <= 65535) return 14;
  if (sample_rate <= 65535) return 13;
  return 0;
}

uint32_t VELL__format_sample_size_from_code(uint32_t code) { return code < 8 ? kSampleSizes[code] : 0; }

// 16 gives 4; an unlisted width such as 17 gives 0.
uint32_t VELL__format_sample_size_code(uint32_t bits_per_sample) {
  for (uint32_t code = 1; code < 8; code++)
    if (kSampleSizes[code] != 0 && kSampleSizes[code] == bits_per_sample) return code;
  return 0;
}

// The limits are those of UTF-8 extended past four bytes, carrying 7, 11, 16, 21, 26 and 31 bits.
// So 0x7F takes one byte and 0x80 takes two.
uint32_t VELL__format_coded_number_length(uint64_t value) {
  if (value < 0x80) return 1;
  if (value < 0x800) return 2;
  if (value < 0x10000) return 3;
  if (value < 0x200000) return 4;
  if (value < 0x4000000) return 5;
  if (value < 0x80000000) return 6;
  return 7;
}
