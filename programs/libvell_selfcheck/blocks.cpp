// The reference metadata blocks shared by the decoder and encoder groups, and the field-by-field
// block comparison used wherever metadata is decoded, copied or edited.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "selfcheck.h"

namespace {

// Builds one fixed example of each metadata block kind and compares two blocks field by field.
// build_reference_blocks fills a caller's ReferenceBlockSet, allocating the variable-sized parts
// on the heap, and free_reference_blocks releases exactly those parts. compare_blocks checks the
// type, last flag and length that blocks share, then hands over to the comparison for that type. A
// comparison stops at the first difference, prints a FAILED line and returns false; a match prints
// nothing.
const uint8_t kApplication1Id[4] = {0xFE, 0xDC, 0xBA, 0x98};
const uint8_t kApplication1Data[4] = {0xF0, 0xE1, 0xD2, 0xC3};
const uint8_t kApplication2Id[4] = {0x76, 0x54, 0x32, 0x10};
const uint8_t kUnknownData[8] = {0xFE, 0xDC, 0xBA, 0x98, 0xF0, 0xE1, 0xD2, 0xC3};

// The copy belongs to the caller and is released with std::free, so the blocks never point at the
// constant arrays.
uint8_t *copy_bytes(const uint8_t *bytes, size_t count) {
  auto *p = static_cast<uint8_t *>(malloc_or_die(count));
  std::memcpy(p, bytes, count);
  return p;
}

// The terminating zero is not counted, which is what the block length sums below rely on.
uint32_t text_length(const char *text) { return static_cast<uint32_t>(std::strlen(text)); }

// Allocates the index array zeroed, and the caller fills in the entries. A track without index
// points gets a null pointer, so there is nothing to free for it. The isrc text is cut to the size
// of its field if needed and always ends in a zero.
void set_track(VELL__CueSheetTrack *track, uint64_t offset, uint8_t number, const char *isrc,
               unsigned type, unsigned pre_emphasis, uint8_t num_indices) {
  track->offset = offset;
  track->number = number;
  std::snprintf(track->isrc, sizeof track->isrc, "%s", isrc);
  track->type = type;
  track->pre_emphasis = pre_emphasis;
  track->num_indices = num_indices;
  track->indices = num_indices == 0 ? nullptr
                                    : static_cast<VELL__CueSheetIndex *>(
                                          calloc_or_die(num_indices, sizeof(VELL__CueSheetIndex)));
}

}  // namespace

// Allocates nothing, so a block filled here needs no matching free.
void fill_reference_streaminfo(VELL__MetadataObject *b) {
  b->type = VELL__METADATA_TYPE_STREAMINFO;
  b->is_last = false;
  b->length = VELL__STREAM_METADATA_STREAMINFO_LENGTH;
  VELL__StreamInfo &si = b->data.stream_info;
  si.min_blocksize = si.max_blocksize = 576;
  si.min_framesize = si.max_framesize = 0;
  si.sample_rate = 44100;
  si.channels = 1;
  si.bits_per_sample = 8;
  si.total_samples = 0;
  std::memset(si.md5sum, 0, sizeof si.md5sum);
}

// The three strdup_or_die results belong to the block until free_reference_picture releases them.
// Filling the same block again without that call would lose them.
void fill_reference_picture(VELL__MetadataObject *b) {
  b->type = VELL__METADATA_TYPE_PICTURE;
  b->is_last = false;
  VELL__Picture &pic = b->data.picture;
  pic.type = VELL__PICTURE_TYPE_COVER_FRONT;
  pic.mime_type = strdup_or_die("image/jpeg");
  pic.description = reinterpret_cast<uint8_t *>(strdup_or_die("desc"));
  pic.width = 300;
  pic.height = 300;
  pic.depth = 24;
  pic.colors = 0;
  pic.data = reinterpret_cast<uint8_t *>(strdup_or_die("SOMEJPEGDATA"));
  // The image bytes are plain text here, so their length can be measured as a string: 12 for this
  // value. Data containing a zero byte would be measured too short.
  pic.data_length = text_length(reinterpret_cast<const char *>(pic.data));
  // The variable part is 10 + 4 + 12 = 26 bytes, for the MIME type, description and data without
  // their terminating zeros. Changing one of the texts keeps the sum right.
  b->length = VELL__PICTURE_FIXED_LENGTH + text_length(pic.mime_type) +
              text_length(reinterpret_cast<const char *>(pic.description)) + pic.data_length;
}

// Releases only the members; the block itself belongs to the caller, and its pointers must not be
// used again until it is refilled.
void free_reference_picture(VELL__MetadataObject *b) {
  std::free(b->data.picture.mime_type);
  std::free(b->data.picture.description);
  std::free(b->data.picture.data);
}

// Overwrites the pointers in `set` without freeing what they held, so a filled set has to go
// through free_reference_blocks before it is built again. The `length` fields are set by hand and
// must follow each change to the contents, because compare_blocks checks them.
void build_reference_blocks(ReferenceBlockSet *set) {
  VELL__MetadataObject *b = &set->streaminfo_block;
  fill_reference_streaminfo(b);
  // Bound to the stream info itself, not to `b`, so it stays valid when `b` moves on. The seek
  // points take their frame size of 576 from it.
  const VELL__StreamInfo &si = b->data.stream_info;

  b = &set->padding_block;
  b->type = VELL__METADATA_TYPE_PADDING;
  b->is_last = false;
  // Padding has only a length here; no data is attached to it.
  b->length = 1234;

  b = &set->seektable_block;
  b->type = VELL__METADATA_TYPE_SEEKTABLE;
  b->is_last = false;
  b->data.seek_table.num_points = 2;
  b->length = b->data.seek_table.num_points * VELL__STREAM_METADATA_SEEKPOINT_LENGTH;
  b->data.seek_table.points = static_cast<VELL__SeekPoint *>(
      malloc_or_die(b->data.seek_table.num_points * sizeof(VELL__SeekPoint)));
  // Both points are written in full because malloc_or_die, unlike the calloc used for tracks, is
  // not relied on to clear the array.
  b->data.seek_table.points[0] = {0, 0, si.min_blocksize};
  b->data.seek_table.points[1] = {VELL__SEEKPOINT_PLACEHOLDER, 1000, si.min_blocksize};

  b = &set->application_block_1;
  b->type = VELL__METADATA_TYPE_APPLICATION;
  b->is_last = false;
  // The length covers the 4 id bytes and the 4 data bytes. compare_application subtracts the id
  // again to get the data size.
  b->length = 8;
  std::memcpy(b->data.application.id, kApplication1Id, 4);
  b->data.application.data = copy_bytes(kApplication1Data, sizeof kApplication1Data);

  b = &set->application_block_2;
  b->type = VELL__METADATA_TYPE_APPLICATION;
  b->is_last = false;
  // Only the id, so the data size is 0 and the data pointer has to be null: compare_data rejects a
  // non-null pointer with length 0.
  b->length = 4;
  std::memcpy(b->data.application.id, kApplication2Id, 4);
  b->data.application.data = nullptr;

  b = &set->vorbis_comment_block;
  b->type = VELL__METADATA_TYPE_VORBIS_COMMENT;
  b->is_last = false;
  {
    VELL__VorbisComment &vc = b->data.vorbis_comment;
    const uint32_t vendor_length = text_length(VELL__library_vendor_string);
    // Each text is preceded by a 4-byte length, and another 4 bytes hold the number of comments.
    // The last two terms are "ab=cd" with 5 characters and the empty comment with none.
    b->length = 4 + vendor_length + 4 + (4 + 5) + (4 + 0);
    vc.vendor_string.length = vendor_length;
    // The extra byte copies the terminating zero, which the length field does not count. The
    // comment entry below does the same, with 6 bytes copied for a length of 5.
    vc.vendor_string.entry = copy_bytes(
        reinterpret_cast<const uint8_t *>(VELL__library_vendor_string), vendor_length + 1);
    vc.num_comments = 2;
    vc.comments = static_cast<VELL__VorbisCommentEntry *>(
        malloc_or_die(vc.num_comments * sizeof(VELL__VorbisCommentEntry)));
    vc.comments[0].length = 5;
    vc.comments[0].entry = copy_bytes(reinterpret_cast<const uint8_t *>("ab=cd"), 6);
    // An empty comment with a null entry covers the missing-entry case that same_entry treats
    // separately.
    vc.comments[1].length = 0;
    vc.comments[1].entry = nullptr;
  }

  b = &set->cuesheet_block;
  b->type = VELL__METADATA_TYPE_CUESHEET;
  b->is_last = false;
  {
    VELL__CueSheet &cs = b->data.cue_sheet;
    // Clears the whole field first, so the two characters set next are followed by zeros.
    std::memset(cs.media_catalog_number, 0, sizeof cs.media_catalog_number);
    cs.media_catalog_number[0] = 'j';
    cs.media_catalog_number[1] = 'C';
    // This is two seconds at 44100 Hz. The lead-in and the offsets below are multiples of 588, the
    // samples in one CD sector (44100 / 75), as a CD cue sheet needs; 725592, for example, is 1234
    // * 588.
    cs.lead_in = 88200;
    cs.is_cd = true;
    cs.num_tracks = 3;
    cs.tracks = static_cast<VELL__CueSheetTrack *>(
        calloc_or_die(cs.num_tracks, sizeof(VELL__CueSheetTrack)));
    // The first two tracks differ in type, pre-emphasis and number of index points, so a decoder
    // or copy that swaps or drops those fields is noticed.
    set_track(&cs.tracks[0], 0, 1, "ACBDE1234567", 0, 1, 2);
    cs.tracks[0].indices[0] = {0, 0};
    cs.tracks[0].indices[1] = {72324, 1};
    set_track(&cs.tracks[1], 725592, 2, "ACBDE7654321", 1, 0, 1);
    cs.tracks[1].indices[0] = {0, 1};
    // The lead-out closes the track list and has no index points, so its `indices` stays null.
    set_track(&cs.tracks[2], 7258860, VELL__CUESHEET_LEAD_OUT_NUMBER, "", 0, 0, 0);
    // Three tracks and three index points, 2 + 1 + 0 over the tracks. Both counts are written out
    // and must follow a change to the tracks above.
    b->length = VELL__CUESHEET_FIXED_LENGTH + 3 * VELL__CUESHEET_TRACK_LENGTH +
                3 * VELL__CUESHEET_INDEX_LENGTH;
  }

  fill_reference_picture(&set->picture_block);

  // The type is the highest type code, and the data is compared as plain bytes when no case in
  // compare_blocks matches it. This is the only block of the set marked as last.
  b = &set->unknown_block;
  b->type = static_cast<VELL__MetadataType>(VELL__MAX_METADATA_TYPE_CODE);
  b->is_last = true;
  b->length = sizeof kUnknownData;
  b->data.unknown.data = copy_bytes(kUnknownData, sizeof kUnknownData);
}

// Expects a set filled by build_reference_blocks and still holding its own pointers. Nothing is
// freed for the second application block, the second comment or the lead-out track, because their
// pointers are null.
void free_reference_blocks(ReferenceBlockSet *set) {
  std::free(set->seektable_block.data.seek_table.points);
  std::free(set->application_block_1.data.application.data);
  VELL__VorbisComment &vc = set->vorbis_comment_block.data.vorbis_comment;
  std::free(vc.vendor_string.entry);
  // Entries go before the array that holds them; after the array is freed their pointers could no
  // longer be read. The cue sheet indices and tracks follow the same order.
  std::free(vc.comments[0].entry);
  std::free(vc.comments);
  VELL__CueSheet &cs = set->cuesheet_block.data.cue_sheet;
  std::free(cs.tracks[0].indices);
  std::free(cs.tracks[1].indices);
  std::free(cs.tracks);
  free_reference_picture(&set->picture_block);
  std::free(set->unknown_block.data.unknown.data);
}

// ---------------------------------------------------------------------------------------------
// Block comparison
// ---------------------------------------------------------------------------------------------

namespace {

// Always returns false, so a comparison can report and leave in one statement. fputs adds no
// newline, so the messages carry their own.
bool failed(const char *line) {
  std::fputs(line, stdout);
  return false;
}

// The bound is the number of entries in the name table, so a type code beyond it gives "UNKNOWN"
// instead of a read past the end.
const char *type_name(uint32_t type) {
  return type < sizeof VELL__MetadataTypeNames / sizeof VELL__MetadataTypeNames[0]
             ? VELL__MetadataTypeNames[type]
             : "UNKNOWN";
}

// A text field that may be missing, for printing.
const char *printable(const char *text) { return text != nullptr ? text : "(null)"; }

// A missing text counts as length 0, the same as an empty one. compare_picture therefore needs
// same_text after the length check to tell the two apart.
size_t safe_length(const char *text) { return text != nullptr ? std::strlen(text) : 0; }

// Zero-terminated texts match when both are missing or both hold the same characters.
bool same_text(const char *a, const char *b) {
  // At least one pointer is null here, so they are equal only when both are.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Values are held as 32 bits, which is why 64-bit fields such as total_samples are compared and
// printed on their own.
struct NumberField {
  const char *name;
  uint32_t expected, got;
};

// Reports the first field whose values differ.
bool compare_fields(std::initializer_list<NumberField> fields) {
  // Fields are checked in list order, so the order in the braces decides which of several
  // differences is reported.
  for (const NumberField &f : fields) {
    if (f.expected != f.got) {
      std::printf("FAILED, %s mismatch, expected %u, got %u\n", f.name, f.expected, f.got);
      return false;
    }
  }
  return true;
}

bool compare_streaminfo(const VELL__StreamInfo &e, const VELL__StreamInfo &g) {
  if (!compare_fields({
          {"min_blocksize", e.min_blocksize, g.min_blocksize},
          {"max_blocksize", e.max_blocksize, g.max_blocksize},
          {"min_framesize", e.min_framesize, g.min_framesize},
          {"max_framesize", e.max_framesize, g.max_framesize},
          {"sample_rate", e.sample_rate, g.sample_rate},
          {"channels", e.channels, g.channels},
          {"bits_per_sample", e.bits_per_sample, g.bits_per_sample},
      }))
    return false;
  if (e.total_samples != g.total_samples) {
    std::printf("FAILED, total_samples mismatch, expected %" PRIu64 ", got %" PRIu64 "\n",
                e.total_samples, g.total_samples);
    return false;
  }
  if (std::memcmp(e.md5sum, g.md5sum, sizeof e.md5sum) != 0) {
    // Room for 16 bytes as two hex digits each, plus the terminating zero.
    char expected[33], got[33];
    for (unsigned i = 0; i < 16; i++) {
      // Each call writes two digits and a zero, and the next call overwrites that zero. At i = 15
      // the remaining size is 33 - 30 = 3, just enough.
      std::snprintf(expected + 2 * i, sizeof expected - 2 * i, "%02X", e.md5sum[i]);
      std::snprintf(got + 2 * i, sizeof got - 2 * i, "%02X", g.md5sum[i]);
    }
    std::printf("FAILED, md5sum mismatch, expected %s, got %s\n", expected, got);
    return false;
  }
  return true;
}

// The data rule shared by APPLICATION and unknown blocks.
bool compare_data(const uint8_t *expected, const uint8_t *got, uint32_t data_length) {
  // Three outcomes are accepted or refused by pointer: both present needs a length above 0 and
  // equal bytes, both null needs length 0, and one null is always a mismatch. `data_length` has to
  // hold for both buffers, which compare_blocks ensures by comparing the block lengths first.
  if (expected != nullptr && got != nullptr) {
    if (data_length == 0) return failed("FAILED, data pointer is not null but block length is 0\n");
    if (std::memcmp(expected, got, data_length) != 0) return failed("FAILED, data mismatch\n");
  } else if (expected != nullptr || got != nullptr) {
    std::printf("FAILED, data mismatch (%s's data pointer is null)\n",
                expected == nullptr ? "original" : "copy");
    return false;
  } else if (data_length > 0) {
    return failed("FAILED, data pointer is null but block length is not 0\n");
  }
  return true;
}

bool compare_application(const VELL__Application &e, const VELL__Application &g,
                         uint32_t block_length) {
  // Must come before the subtraction at the end: the length is unsigned, so 3 - 4 would wrap to
  // 4294967295 and memcmp would run far past the data.
  if (block_length < 4) {
    std::printf("FAILED, bad block length = %u\n", block_length);
    return false;
  }
  if (std::memcmp(e.id, g.id, 4) != 0) {
    std::printf("FAILED, id mismatch, expected %02X%02X%02X%02X, got %02X%02X%02X%02X\n", e.id[0],
                e.id[1], e.id[2], e.id[3], g.id[0], g.id[1], g.id[2], g.id[3]);
    return false;
  }
  return compare_data(e.data, g.data, block_length - 4);
}

bool compare_seektable(const VELL__SeekTable &e, const VELL__SeekTable &g) {
  // Equal counts are required first, since the loop indexes both arrays with the expected count.
  if (e.num_points != g.num_points) {
    std::printf("FAILED, num_points mismatch, expected %u, got %u\n", e.num_points, g.num_points);
    return false;
  }
  for (uint32_t i = 0; i < e.num_points; i++) {
    const VELL__SeekPoint &ep = e.points[i], &gp = g.points[i];
    if (ep.sample_number != gp.sample_number) {
      std::printf("FAILED, points[%u].sample_number mismatch, expected %" PRIu64 ", got %" PRIu64
                  "\n",
                  i, ep.sample_number, gp.sample_number);
      return false;
    }
    if (ep.stream_offset != gp.stream_offset) {
      std::printf("FAILED, points[%u].stream_offset mismatch, expected %" PRIu64 ", got %" PRIu64
                  "\n",
                  i, ep.stream_offset, gp.stream_offset);
      return false;
    }
    if (ep.frame_samples != gp.frame_samples) {
      std::printf("FAILED, points[%u].frame_samples mismatch, expected %u, got %u\n", i,
                  ep.frame_samples, gp.frame_samples);
      return false;
    }
  }
  return true;
}

// Entries match when both are missing, or both present with the same first `length` bytes
// (the expected entry's length).
bool same_entry(const VELL__VorbisCommentEntry &e, const VELL__VorbisCommentEntry &g) {
  // With one entry missing, the pointers are equal only if the other is missing too, and memcmp is
  // never given a null entry.
  if (e.entry == nullptr || g.entry == nullptr) return e.entry == g.entry;
  return std::memcmp(e.entry, g.entry, e.length) == 0;
}

bool compare_vorbiscomment(const VELL__VorbisComment &e, const VELL__VorbisComment &g) {
  // The length check has to precede same_entry, which reads the expected length from both sides.
  // The comments in the loop below keep the same order.
  if (e.vendor_string.length != g.vendor_string.length) {
    std::printf("FAILED, vendor_string.length mismatch, expected %u, got %u\n",
                e.vendor_string.length, g.vendor_string.length);
    return false;
  }
  if (!same_entry(e.vendor_string, g.vendor_string))
    return failed("FAILED, vendor_string.entry mismatch\n");
  if (e.num_comments != g.num_comments) {
    std::printf("FAILED, num_comments mismatch, expected %u, got %u\n", e.num_comments,
                g.num_comments);
    return false;
  }
  for (uint32_t i = 0; i < e.num_comments; i++) {
    if (e.comments[i].length != g.comments[i].length) {
      std::printf("FAILED, comments[%u].length mismatch, expected %u, got %u\n", i,
                  e.comments[i].length, g.comments[i].length);
      return false;
    }
    if (!same_entry(e.comments[i], g.comments[i])) {
      std::printf("FAILED, comments[%u].entry mismatch\n", i);
      return false;
    }
  }
  return true;
}

// Compares the header fields, then the tracks one by one. The track count is checked before the
// loop and the index count before the inner loop, so both sides can share one index.
bool compare_cuesheet(const VELL__CueSheet &e, const VELL__CueSheet &g) {
  const FieldText e_mcn(e.media_catalog_number), g_mcn(g.media_catalog_number);
  if (std::strcmp(e_mcn.text, g_mcn.text) != 0) {
    std::printf("FAILED, media_catalog_number mismatch, expected %s, got %s\n", e_mcn.text,
                g_mcn.text);
    return false;
  }
  if (e.lead_in != g.lead_in) {
    std::printf("FAILED, lead_in mismatch, expected %" PRIu64 ", got %" PRIu64 "\n", e.lead_in,
                g.lead_in);
    return false;
  }
  if (e.is_cd != g.is_cd) {
    std::printf("FAILED, is_cd mismatch, expected %u, got %u\n", unsigned{e.is_cd},
                unsigned{g.is_cd});
    return false;
  }
  if (e.num_tracks != g.num_tracks) {
    std::printf("FAILED, num_tracks mismatch, expected %u, got %u\n", e.num_tracks, g.num_tracks);
    return false;
  }
  for (uint32_t i = 0; i < e.num_tracks; i++) {
    const VELL__CueSheetTrack &et = e.tracks[i], &gt = g.tracks[i];
    if (et.offset != gt.offset) {
      std::printf("FAILED, tracks[%u].offset mismatch, expected %" PRIu64 ", got %" PRIu64 "\n", i,
                  et.offset, gt.offset);
      return false;
    }
    if (et.number != gt.number) {
      std::printf("FAILED, tracks[%u].number mismatch, expected %u, got %u\n", i,
                  unsigned{et.number}, unsigned{gt.number});
      return false;
    }
    // Also decides how the rest of the track is treated, since a count of 0 ends its comparison
    // just below.
    if (et.num_indices != gt.num_indices) {
      std::printf("FAILED, tracks[%u].num_indices mismatch, expected %u, got %u\n", i,
                  unsigned{et.num_indices}, unsigned{gt.num_indices});
      return false;
    }
    // The lead-out track (no index points) is compared by offset, number and count only.
    if (et.num_indices == 0) continue;
    const FieldText e_isrc(et.isrc), g_isrc(gt.isrc);
    // strcmp stops at the first zero, so bytes after the end of the text do not matter.
    if (std::strcmp(e_isrc.text, g_isrc.text) != 0) {
      std::printf("FAILED, tracks[%u].isrc mismatch, expected %s, got %s\n", i, e_isrc.text,
                  g_isrc.text);
      return false;
    }
    if (et.type != gt.type) {
      std::printf("FAILED, tracks[%u].type mismatch, expected %u, got %u\n", i, unsigned{et.type},
                  unsigned{gt.type});
      return false;
    }
    if (et.pre_emphasis != gt.pre_emphasis) {
      std::printf("FAILED, tracks[%u].pre_emphasis mismatch, expected %u, got %u\n", i,
                  unsigned{et.pre_emphasis}, unsigned{gt.pre_emphasis});
      return false;
    }
    if (et.indices != nullptr && gt.indices != nullptr) {
      for (uint32_t j = 0; j < et.num_indices; j++) {
        if (et.indices[j].offset != gt.indices[j].offset) {
          std::printf("FAILED, tracks[%u].indices[%u].offset mismatch, expected %" PRIu64
                      ", got %" PRIu64 "\n",
                      i, j, et.indices[j].offset, gt.indices[j].offset);
          return false;
        }
        if (et.indices[j].number != gt.indices[j].number) {
          std::printf("FAILED, tracks[%u].indices[%u].number mismatch, expected %u, got %u\n", i, j,
                      unsigned{et.indices[j].number}, unsigned{gt.indices[j].number});
          return false;
        }
      }
    } else if (et.indices != gt.indices) {
      std::printf("FAILED, tracks[%u].indices mismatch\n", i);
      return false;
    }
  }
  return true;
}

bool compare_picture(const VELL__Picture &e, const VELL__Picture &g) {
  if (e.type != g.type) {
    std::printf("FAILED, type mismatch, expected %u, got %u\n", unsigned{e.type}, unsigned{g.type});
    return false;
  }
  const char *e_desc = reinterpret_cast<const char *>(e.description);
  const char *g_desc = reinterpret_cast<const char *>(g.description);
  // Checked apart from the characters so that a difference in length gets its own message. A null
  // and an empty text both have length 0 and pass here, then fail in same_text, where printable
  // shows the null one as "(null)".
  if (safe_length(e.mime_type) != safe_length(g.mime_type)) {
    std::printf("FAILED, mime_type length mismatch, expected %u, got %u\n",
                static_cast<unsigned>(safe_length(e.mime_type)),
                static_cast<unsigned>(safe_length(g.mime_type)));
    return false;
  }
  if (!same_text(e.mime_type, g.mime_type)) {
    std::printf("FAILED, mime_type mismatch, expected %s, got %s\n", printable(e.mime_type),
                printable(g.mime_type));
    return false;
  }
  if (safe_length(e_desc) != safe_length(g_desc)) {
    std::printf("FAILED, description length mismatch, expected %u, got %u\n",
                static_cast<unsigned>(safe_length(e_desc)),
                static_cast<unsigned>(safe_length(g_desc)));
    return false;
  }
  if (!same_text(e_desc, g_desc)) {
    std::printf("FAILED, description mismatch, expected %s, got %s\n", printable(e_desc),
                printable(g_desc));
    return false;
  }
  if (!compare_fields({
          {"width", e.width, g.width},
          {"height", e.height, g.height},
          {"depth", e.depth, g.depth},
          {"colors", e.colors, g.colors},
          {"data_length", e.data_length, g.data_length},
      }))
    return false;
  // With a length of 0 the data pointers are not looked at, so null and non-null match, unlike in
  // compare_data. With a positive length a null on either side is a mismatch, even if both are
  // null. data_length was found equal just above, so it fits both sides.
  if (e.data_length > 0 &&
      (e.data == nullptr || g.data == nullptr || std::memcmp(e.data, g.data, e.data_length) != 0))
    return failed("FAILED, data mismatch\n");
  return true;
}

}  // namespace

// Both blocks are only read, and ownership stays with the caller. The argument order matters for
// the messages and because counts and lengths are taken from `expected` once they are known to
// agree.
bool compare_blocks(const VELL__MetadataObject *expected, const VELL__MetadataObject *got) {
  // Types must agree before the switch, which uses the expected type to choose the data member
  // read from both blocks.
  if (expected->type != got->type) {
    std::printf("FAILED, type mismatch, expected %s, got %s\n", type_name(expected->type),
                type_name(got->type));
    return false;
  }
  if (expected->is_last != got->is_last) {
    std::printf("FAILED, is_last mismatch, expected %u, got %u\n", unsigned{expected->is_last},
                unsigned{got->is_last});
    return false;
  }
  // Also protects the application and unknown comparisons, which use this one length as the size
  // of both data buffers.
  if (expected->length != got->length) {
    std::printf("FAILED, length mismatch, expected %u, got %u\n", expected->length, got->length);
    return false;
  }
  switch (expected->type) {
    case VELL__METADATA_TYPE_STREAMINFO:
      return compare_streaminfo(expected->data.stream_info, got->data.stream_info);
    case VELL__METADATA_TYPE_PADDING:
      return true;  // padding has no content of its own
    case VELL__METADATA_TYPE_APPLICATION:
      return compare_application(expected->data.application, got->data.application,
                                 expected->length);
    case VELL__METADATA_TYPE_SEEKTABLE:
      return compare_seektable(expected->data.seek_table, got->data.seek_table);
    case VELL__METADATA_TYPE_VORBIS_COMMENT:
      return compare_vorbiscomment(expected->data.vorbis_comment, got->data.vorbis_comment);
    case VELL__METADATA_TYPE_CUESHEET:
      return compare_cuesheet(expected->data.cue_sheet, got->data.cue_sheet);
    case VELL__METADATA_TYPE_PICTURE:
      return compare_picture(expected->data.picture, got->data.picture);
    default:
      // For types without a case the whole block length is data, with no id to subtract: the 8
      // bytes of the reference unknown block are all compared.
      return compare_data(expected->data.unknown.data, got->data.unknown.data, expected->length);
  }
}
