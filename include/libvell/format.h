// The native stream format: metadata block records, frame records, code tables, constants and
// the format rules shared by the decoder, the encoder, the metadata layer and the programs.
#ifndef LIBVELL_FORMAT_H
#define LIBVELL_FORMAT_H

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Library texts and flags
// ---------------------------------------------------------------------------------------------

// "1.2.1": the library's version text.
extern const char *const VELL__library_version_string;
// "reference libVELL 1.2.1 20070917": the vendor of every VORBIS_COMMENT the library creates.
extern const char *const VELL__library_vendor_string;
// False: this library has no Ogg container support; its Ogg entry points refuse.
extern const bool VELL__API_SUPPORTS_OGG;

// The stream marker "vElL", as bytes and as one big-endian 32-bit value.
extern const uint8_t VELL__stream_marker[4];
constexpr uint32_t VELL__STREAM_MARKER_VALUE = 0x76456C4Cu;
constexpr uint32_t VELL__STREAM_MARKER_LEN = 32;

// Marks a seek point whose position the encoder fills in.
constexpr uint64_t VELL__SEEKPOINT_PLACEHOLDER = 0xFFFFFFFFFFFFFFFFull;

// ---------------------------------------------------------------------------------------------
// Format limits
// ---------------------------------------------------------------------------------------------

constexpr uint32_t VELL__MAX_CHANNELS = 8;
constexpr uint32_t VELL__MAX_BITS_PER_SAMPLE = 32;
constexpr uint32_t VELL__MAX_SAMPLE_RATE = 655350;
constexpr uint32_t VELL__MAX_LPC_ORDER = 32;
constexpr uint32_t VELL__MAX_FIXED_ORDER = 4;
constexpr uint32_t VELL__MAX_QLP_COEFF_PRECISION = 15;
constexpr uint32_t VELL__MAX_RICE_PARTITION_ORDER = 15;
constexpr uint32_t VELL__MAX_METADATA_BLOCK_LENGTH = (1u << 24) - 1u;
constexpr uint32_t VELL__MAX_METADATA_TYPE_CODE = 126;

// ---------------------------------------------------------------------------------------------
// Metadata blocks
// ---------------------------------------------------------------------------------------------

enum VELL__MetadataType : uint32_t {
  VELL__METADATA_TYPE_STREAMINFO = 0,
  VELL__METADATA_TYPE_PADDING = 1,
  VELL__METADATA_TYPE_APPLICATION = 2,
  VELL__METADATA_TYPE_SEEKTABLE = 3,
  VELL__METADATA_TYPE_VORBIS_COMMENT = 4,
  VELL__METADATA_TYPE_CUESHEET = 5,
  VELL__METADATA_TYPE_PICTURE = 6,
  VELL__METADATA_TYPE_UNDEFINED = 7  // first of the uninterpreted codes 7..126
};
// The 7 names of the interpreted block types, indexed by value.
extern const char *const VELL__MetadataTypeNames[7];

// Block header field widths in bits.
constexpr uint32_t VELL__STREAM_METADATA_IS_LAST_LEN = 1;
constexpr uint32_t VELL__STREAM_METADATA_TYPE_LEN = 7;
constexpr uint32_t VELL__STREAM_METADATA_LENGTH_LEN = 24;
constexpr uint32_t VELL__STREAM_METADATA_HEADER_LENGTH = 4;  // bytes

struct VELL__StreamInfo {
  uint32_t min_blocksize, max_blocksize;
  uint32_t min_framesize, max_framesize;
  uint32_t sample_rate;
  uint32_t channels;
  uint32_t bits_per_sample;
  uint64_t total_samples;
  uint8_t md5sum[16];
};
constexpr uint32_t VELL__STREAM_METADATA_STREAMINFO_MIN_BLOCK_SIZE_LEN = 16;
constexpr uint32_t VELL__STREAM_METADATA_STREAMINFO_MAX_BLOCK_SIZE_LEN = 16;
constexpr uint32_t VELL__STREAM_METADATA_STREAMINFO_MIN_FRAME_SIZE_LEN = 24;
constexpr uint32_t VELL__STREAM_METADATA_STREAMINFO_MAX_FRAME_SIZE_LEN = 24;
constexpr uint32_t VELL__STREAM_METADATA_STREAMINFO_SAMPLE_RATE_LEN = 20;
constexpr uint32_t VELL__STREAM_METADATA_STREAMINFO_CHANNELS_LEN = 3;
constexpr uint32_t VELL__STREAM_METADATA_STREAMINFO_BITS_PER_SAMPLE_LEN = 5;
constexpr uint32_t VELL__STREAM_METADATA_STREAMINFO_TOTAL_SAMPLES_LEN = 36;
constexpr uint32_t VELL__STREAM_METADATA_STREAMINFO_MD5SUM_LEN = 128;
constexpr uint32_t VELL__STREAM_METADATA_STREAMINFO_LENGTH = 34;  // bytes

struct VELL__Padding {
  int dummy;  // no content: the padding size is the object's length
};

struct VELL__Application {
  uint8_t id[4];
  uint8_t *data;  // length - 4 bytes, or null
};
constexpr uint32_t VELL__STREAM_METADATA_APPLICATION_ID_LEN = 32;

struct VELL__SeekPoint {
  uint64_t sample_number;
  uint64_t stream_offset;
  uint32_t frame_samples;
};
constexpr uint32_t VELL__STREAM_METADATA_SEEKPOINT_SAMPLE_NUMBER_LEN = 64;
constexpr uint32_t VELL__STREAM_METADATA_SEEKPOINT_STREAM_OFFSET_LEN = 64;
constexpr uint32_t VELL__STREAM_METADATA_SEEKPOINT_FRAME_SAMPLES_LEN = 16;
constexpr uint32_t VELL__STREAM_METADATA_SEEKPOINT_LENGTH = 18;  // bytes

struct VELL__SeekTable {
  uint32_t num_points;
  VELL__SeekPoint *points;
};

struct VELL__VorbisCommentEntry {
  uint32_t length;  // bytes, not counting the terminating NUL kept after them
  uint8_t *entry;   // null when length is 0
};
constexpr uint32_t VELL__STREAM_METADATA_VORBIS_COMMENT_ENTRY_LENGTH_LEN = 32;
constexpr uint32_t VELL__STREAM_METADATA_VORBIS_COMMENT_NUM_COMMENTS_LEN = 32;

struct VELL__VorbisComment {
  VELL__VorbisCommentEntry vendor_string;
  uint32_t num_comments;
  VELL__VorbisCommentEntry *comments;
};

struct VELL__CueSheetIndex {
  uint64_t offset;
  uint8_t number;
};
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_INDEX_OFFSET_LEN = 64;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_INDEX_NUMBER_LEN = 8;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_INDEX_RESERVED_LEN = 24;

struct VELL__CueSheetTrack {
  uint64_t offset;
  uint8_t number;
  char isrc[13];
  unsigned type : 1;
  unsigned pre_emphasis : 1;
  uint8_t num_indices;
  VELL__CueSheetIndex *indices;
};
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_TRACK_OFFSET_LEN = 64;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_TRACK_NUMBER_LEN = 8;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_TRACK_ISRC_LEN = 96;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_TRACK_TYPE_LEN = 1;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_TRACK_PRE_EMPHASIS_LEN = 1;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_TRACK_RESERVED_LEN = 110;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_TRACK_NUM_INDICES_LEN = 8;

struct VELL__CueSheet {
  char media_catalog_number[129];
  uint64_t lead_in;
  bool is_cd;
  uint32_t num_tracks;
  VELL__CueSheetTrack *tracks;
};
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_MEDIA_CATALOG_NUMBER_LEN = 1024;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_LEAD_IN_LEN = 64;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_IS_CD_LEN = 1;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_RESERVED_LEN = 2071;
constexpr uint32_t VELL__STREAM_METADATA_CUESHEET_NUM_TRACKS_LEN = 8;
constexpr uint32_t VELL__CUESHEET_FIXED_LENGTH = 396;  // bytes before the first track
constexpr uint32_t VELL__CUESHEET_TRACK_LENGTH = 36;   // bytes per track before its indices
constexpr uint32_t VELL__CUESHEET_INDEX_LENGTH = 12;   // bytes per index point
constexpr uint8_t VELL__CUESHEET_LEAD_OUT_NUMBER = 170;

enum VELL__PictureType : uint32_t {
  VELL__PICTURE_TYPE_OTHER = 0,
  VELL__PICTURE_TYPE_FILE_ICON_32X32 = 1,
  VELL__PICTURE_TYPE_OTHER_FILE_ICON = 2,
  VELL__PICTURE_TYPE_COVER_FRONT = 3,
  VELL__PICTURE_TYPE_COVER_BACK = 4,
  VELL__PICTURE_TYPE_LEAFLET_PAGE = 5,
  VELL__PICTURE_TYPE_MEDIA = 6,
  VELL__PICTURE_TYPE_LEAD_ARTIST = 7,
  VELL__PICTURE_TYPE_ARTIST = 8,
  VELL__PICTURE_TYPE_CONDUCTOR = 9,
  VELL__PICTURE_TYPE_BAND = 10,
  VELL__PICTURE_TYPE_COMPOSER = 11,
  VELL__PICTURE_TYPE_LYRICIST = 12,
  VELL__PICTURE_TYPE_RECORDING_LOCATION = 13,
  VELL__PICTURE_TYPE_DURING_RECORDING = 14,
  VELL__PICTURE_TYPE_DURING_PERFORMANCE = 15,
  VELL__PICTURE_TYPE_MOVIE_SCREEN_CAPTURE = 16,
  VELL__PICTURE_TYPE_BRIGHT_COLOURED_FISH = 17,
  VELL__PICTURE_TYPE_ILLUSTRATION = 18,
  VELL__PICTURE_TYPE_BAND_LOGOTYPE = 19,
  VELL__PICTURE_TYPE_PUBLISHER_LOGOTYPE = 20,
  VELL__PICTURE_TYPE_UNDEFINED = 21
};
// The 21 printable names of the picture roles, indexed by value.
extern const char *const VELL__PictureTypeNames[21];

struct VELL__Picture {
  VELL__PictureType type;
  char *mime_type;        // NUL-terminated printable ASCII
  uint8_t *description;   // NUL-terminated UTF-8
  uint32_t width, height, depth, colors;
  uint32_t data_length;
  uint8_t *data;
};
constexpr uint32_t VELL__STREAM_METADATA_PICTURE_TYPE_LEN = 32;
constexpr uint32_t VELL__STREAM_METADATA_PICTURE_MIME_TYPE_LENGTH_LEN = 32;
constexpr uint32_t VELL__STREAM_METADATA_PICTURE_DESCRIPTION_LENGTH_LEN = 32;
constexpr uint32_t VELL__STREAM_METADATA_PICTURE_WIDTH_LEN = 32;
constexpr uint32_t VELL__STREAM_METADATA_PICTURE_HEIGHT_LEN = 32;
constexpr uint32_t VELL__STREAM_METADATA_PICTURE_DEPTH_LEN = 32;
constexpr uint32_t VELL__STREAM_METADATA_PICTURE_COLORS_LEN = 32;
constexpr uint32_t VELL__STREAM_METADATA_PICTURE_DATA_LENGTH_LEN = 32;
constexpr uint32_t VELL__PICTURE_FIXED_LENGTH = 32;  // bytes besides MIME, description and data

struct VELL__UnknownBlock {
  uint8_t *data;  // length bytes, or null when length is 0
};

struct VELL__MetadataObject {
  VELL__MetadataType type;  // 0..126
  bool is_last;
  uint32_t length;          // the body's size in bytes as stored in a stream
  union {
    VELL__StreamInfo stream_info;
    VELL__Padding padding;
    VELL__Application application;
    VELL__SeekTable seek_table;
    VELL__VorbisComment vorbis_comment;
    VELL__CueSheet cue_sheet;
    VELL__Picture picture;
    VELL__UnknownBlock unknown;
  } data;
};

// ---------------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------------

enum VELL__ChannelAssignment : uint32_t {
  VELL__CHANNEL_ASSIGNMENT_INDEPENDENT = 0,
  VELL__CHANNEL_ASSIGNMENT_LEFT_SIDE = 1,
  VELL__CHANNEL_ASSIGNMENT_RIGHT_SIDE = 2,
  VELL__CHANNEL_ASSIGNMENT_MID_SIDE = 3
};
extern const char *const VELL__ChannelAssignmentNames[4];

enum VELL__FrameNumberType : uint32_t {
  VELL__FRAME_NUMBER_TYPE_FRAME_NUMBER = 0,
  VELL__FRAME_NUMBER_TYPE_SAMPLE_NUMBER = 1
};
extern const char *const VELL__FrameNumberTypeNames[2];

enum VELL__SubframeType : uint32_t {
  VELL__SUBFRAME_TYPE_CONSTANT = 0,
  VELL__SUBFRAME_TYPE_VERBATIM = 1,
  VELL__SUBFRAME_TYPE_FIXED = 2,
  VELL__SUBFRAME_TYPE_LPC = 3
};
extern const char *const VELL__SubframeTypeNames[4];

enum VELL__ResidualCodingMethod : uint32_t {
  VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE = 0,
  VELL__RESIDUAL_CODING_METHOD_PARTITIONED_RICE2 = 1
};
extern const char *const VELL__ResidualCodingMethodNames[2];

struct VELL__RicePartitionTable {
  uint32_t *parameter;     // one Rice parameter per partition
  uint32_t *raw_bits;      // escape width per partition, 0 for a Rice-coded one
  uint32_t capacity_order; // both arrays hold 2^capacity_order entries
};

struct VELL__ResidualCoding {
  VELL__ResidualCodingMethod method;
  uint32_t partition_order;
  const VELL__RicePartitionTable *partitions;
};

struct VELL__ConstantSubframe {
  int32_t value;
};

struct VELL__VerbatimSubframe {
  const int32_t *samples;
};

struct VELL__FixedSubframe {
  VELL__ResidualCoding residual_coding;
  uint32_t order;
  int32_t warmup[VELL__MAX_FIXED_ORDER];
  const int32_t *residual;
};

struct VELL__LPCSubframe {
  VELL__ResidualCoding residual_coding;
  uint32_t order;
  uint32_t qlp_coeff_precision;
  int32_t quantization_level;
  int32_t qlp_coeff[VELL__MAX_LPC_ORDER];
  int32_t warmup[VELL__MAX_LPC_ORDER];
  const int32_t *residual;
};

struct VELL__Subframe {
  VELL__SubframeType type;
  union {
    VELL__ConstantSubframe constant;
    VELL__FixedSubframe fixed;
    VELL__LPCSubframe lpc;
    VELL__VerbatimSubframe verbatim;
  } data;
  uint32_t wasted_bits;
};

struct VELL__FrameHeader {
  uint32_t blocksize;
  uint32_t sample_rate;
  uint32_t channels;
  VELL__ChannelAssignment channel_assignment;
  uint32_t bits_per_sample;
  VELL__FrameNumberType number_type;
  union {
    uint32_t frame_number;
    uint64_t sample_number;
  } number;
};

struct VELL__Frame {
  VELL__FrameHeader header;
  VELL__Subframe subframes[VELL__MAX_CHANNELS];
};

// Frame header field widths and codes.
constexpr uint32_t VELL__FRAME_HEADER_SYNC = 0x3FFE;
constexpr uint32_t VELL__FRAME_HEADER_SYNC_LEN = 14;
constexpr uint32_t VELL__FRAME_HEADER_RESERVED_LEN = 1;
constexpr uint32_t VELL__FRAME_HEADER_BLOCKING_STRATEGY_LEN = 1;
constexpr uint32_t VELL__FRAME_HEADER_BLOCK_SIZE_LEN = 4;
constexpr uint32_t VELL__FRAME_HEADER_SAMPLE_RATE_LEN = 4;
constexpr uint32_t VELL__FRAME_HEADER_CHANNEL_ASSIGNMENT_LEN = 4;
constexpr uint32_t VELL__FRAME_HEADER_BITS_PER_SAMPLE_LEN = 3;
constexpr uint32_t VELL__FRAME_HEADER_ZERO_PAD_LEN = 1;
constexpr uint32_t VELL__FRAME_HEADER_CRC_LEN = 8;
constexpr uint32_t VELL__FRAME_FOOTER_CRC_LEN = 16;

constexpr uint32_t VELL__ENTROPY_CODING_METHOD_TYPE_LEN = 2;
constexpr uint32_t VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ORDER_LEN = 4;
constexpr uint32_t VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_PARAMETER_LEN = 4;
constexpr uint32_t VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_PARAMETER_LEN = 5;
constexpr uint32_t VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_RAW_LEN = 5;
constexpr uint32_t VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE_ESCAPE_PARAMETER = 15;
constexpr uint32_t VELL__ENTROPY_CODING_METHOD_PARTITIONED_RICE2_ESCAPE_PARAMETER = 31;

constexpr uint32_t VELL__SUBFRAME_LPC_QLP_COEFF_PRECISION_LEN = 4;
constexpr uint32_t VELL__SUBFRAME_LPC_QLP_SHIFT_LEN = 5;
constexpr uint32_t VELL__SUBFRAME_ZERO_PAD_LEN = 1;
constexpr uint32_t VELL__SUBFRAME_TYPE_LEN = 6;
constexpr uint32_t VELL__SUBFRAME_WASTED_BITS_FLAG_LEN = 1;
constexpr uint32_t VELL__SUBFRAME_TYPE_CONSTANT_BYTE_ALIGNED_MASK = 0x00;
constexpr uint32_t VELL__SUBFRAME_TYPE_VERBATIM_BYTE_ALIGNED_MASK = 0x02;
constexpr uint32_t VELL__SUBFRAME_TYPE_FIXED_BYTE_ALIGNED_MASK = 0x10;
constexpr uint32_t VELL__SUBFRAME_TYPE_LPC_BYTE_ALIGNED_MASK = 0x40;

// ---------------------------------------------------------------------------------------------
// Code tables. Readers and writers both go through these, so the two can never disagree.
// ---------------------------------------------------------------------------------------------

// Block size for a header block size code (0..15): 0 for the reserved code 0, and 0 for the
// codes 6 and 7 whose size comes from the header tail.
uint32_t VELL__format_blocksize_from_code(uint32_t code);
// The block size code a writer uses for block size (1..65536): fixed code, else 6 or 7.
uint32_t VELL__format_blocksize_code(uint32_t blocksize);
// Sample rate for a header sample rate code (1..11); 0 for the codes 0 and 12..15.
uint32_t VELL__format_sample_rate_from_code(uint32_t code);
// The sample rate code a writer uses for rate: 1..11, else 12, 14, 13 or 0 in that order.
uint32_t VELL__format_sample_rate_code(uint32_t sample_rate);
// Bits per sample for a header sample size code; 0 for the codes 0, 3 and 7.
uint32_t VELL__format_sample_size_from_code(uint32_t code);
// The sample size code a writer uses: 1, 2, 4, 5 or 6 for 8, 12, 16, 20, 24 bits, else 0.
uint32_t VELL__format_sample_size_code(uint32_t bits_per_sample);
// Bytes a coded number of value takes (1..7); 32-bit frame numbers take at most 6.
uint32_t VELL__format_coded_number_length(uint64_t value);

// ---------------------------------------------------------------------------------------------
// Format rules
// ---------------------------------------------------------------------------------------------

// True when 1 <= rate <= 655350.
bool VELL__format_sample_rate_is_valid(uint32_t sample_rate);
// True when the rate is valid and either at most 65535 or a multiple of 10.
bool VELL__format_sample_rate_is_subset(uint32_t sample_rate);
// True when every non-placeholder point after the first exceeds its predecessor.
bool VELL__format_seektable_is_legal(const VELL__SeekTable *seek_table);
// Sorts the points by sample number (placeholders last) and turns duplicates into trailing
// placeholders with zero offset and size; returns the points kept. num_points is unchanged.
uint32_t VELL__format_seektable_sort(VELL__SeekTable *seek_table);
// True when every byte of the NUL-terminated name is in 0x20..0x7D and none is '='.
bool VELL__format_vorbiscomment_entry_name_is_legal(const char *name);
// True when the value is strict UTF-8; length 0xFFFFFFFF means NUL-terminated. No byte at or
// beyond value + length is read.
bool VELL__format_vorbiscomment_entry_value_is_legal(const uint8_t *value, uint32_t length);
// True when the entry is a legal name, '=', and a legal value, ending exactly at length. No byte
// at or beyond entry + length is read.
bool VELL__format_vorbiscomment_entry_is_legal(const uint8_t *entry, uint32_t length);
// True when the cue sheet is legal; otherwise stores a static violation text when asked.
bool VELL__format_cuesheet_is_legal(const VELL__CueSheet *cue_sheet, bool check_cd_da_subset,
                                    const char **violation);
// True when the MIME type is printable ASCII and the description strict UTF-8.
bool VELL__format_picture_is_legal(const VELL__Picture *picture, const char **violation);
// Length 1..6 of the strict UTF-8 sequence at utf8, 0 when there is none. Stops at the first
// byte that is not a required continuation, so a NUL terminator ends the examination.
uint32_t VELL__format_utf8_sequence_length(const uint8_t *utf8);
// Trailing zero bits of blocksize (> 0), at most 15.
uint32_t VELL__format_partition_order_from_blocksize(uint32_t blocksize);
// The largest order <= limit whose partitions each keep a residual value, or 0.
uint32_t VELL__format_partition_order_limited(uint32_t limit, uint32_t blocksize,
                                              uint32_t predictor_order);
// The limited order starting from the block size's own trailing-zero order.
uint32_t VELL__format_partition_order_limit(uint32_t blocksize, uint32_t predictor_order);

// Rice parameter table management. The table owns both arrays.
// Sets both arrays to null and the capacity order to 0 (frees nothing).
void VELL__rice_partition_table_init(VELL__RicePartitionTable *table);
// Frees both arrays, then as init.
void VELL__rice_partition_table_clear(VELL__RicePartitionTable *table);
// True when both arrays hold at least 2^order entries afterwards; raw_bits is zeroed on growth.
// False (out of memory, or an order whose arrays do not fit in 32-bit sizes) keeps the previous
// capacity order and contents.
bool VELL__rice_partition_table_ensure(VELL__RicePartitionTable *table, uint32_t order);

#endif
