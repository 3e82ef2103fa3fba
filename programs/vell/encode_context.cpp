/*
 * Carries one encode from a fresh context to a finished or removed output. The order of calls is
 * init, setup, process for each chunk of samples, then either finish or abort, both of which
 * release the context. Setup builds the metadata blocks, applies the encoder settings and opens
 * the output last; from then on the encoder hands its bytes to callbacks that write to the
 * context's own file, so the result of the close can be checked. The sample buffers and the
 * album's sample rate are shared by the files of a run, which are therefore encoded one after
 * another.
 */
#include "encode_context.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "grabbag/cuesheet.h"
#include "grabbag/file.h"
#include "grabbag/replaygain.h"
#include "grabbag/seektable.h"
#include "libvell/metadata.h"
#include "stream_buffers.h"

// Addresses printed in the verify report and the subset explanation; set by the build.
#ifndef VELL_FAQ_HARDWARE_ADDRESS
#define VELL_FAQ_HARDWARE_ADDRESS "https://vell.example.org/faq.html#hardware-problems"
#endif
#ifndef VELL_BUG_REPORT_ADDRESS
// A replacement must be a quoted literal too, since the messages join it to the neighbouring
// literals at compile time.
#define VELL_BUG_REPORT_ADDRESS "https://vell.example.org/bugs.html"
#endif
#ifndef VELL_SUBSET_ADDRESS
#define VELL_SUBSET_ADDRESS "https://vell.example.org/format.html#subset"
#endif

namespace {

// Reached from outside through encode_channel_pointers. Each channel holds kEncodeChunkSamples
// samples, so longer input has to be passed on in chunks of at most that size.
int32_t encode_channel_buffers[VELL__MAX_CHANNELS][kEncodeChunkSamples];

// The rate of the run's album ReplayGain: that of the first file analysed to its end; 0 before
// one is. Until then each file starts the analysis afresh at its own rate.
uint32_t album_sample_rate = 0;

// Bound for the window list joined in apply_encoder_settings, counting its semicolons and the
// terminating zero.
constexpr uint32_t kApodizationTextSize = 2000;
// In bytes, for inputs shorter than kLongInputSeconds; longer ones get the eightfold
// kLongInputPadding, 65536 bytes.
constexpr uint32_t kDefaultPadding = 8192;
constexpr uint32_t kLongInputPadding = 8192 * 8;
constexpr uint64_t kLongInputSeconds = 1200;

const char kDiskFullText[] = "\nAn error occurred while writing; the most common cause is that the disk is full.\n";

// The blocks handed to the encoder by a WAVE, AIFF or raw input, in order, with the ones this
// list created and deletes.
struct MetadataBlockList {
  // blocks and owned run in parallel: owned[i] tells whether the destructor deletes blocks[i].
  // Entries must therefore be added through append alone.
  std::vector<VELL__MetadataObject *> blocks;
  std::vector<bool> owned;
  // The destructor deletes this sheet by itself, so it must enter blocks as not owned, or it would
  // be deleted twice. With a native input it stays out of blocks, and a clone is used instead.
  VELL__MetadataObject *imported_cuesheet = nullptr;

  MetadataBlockList() = default;
  // A copy would delete the same owned blocks a second time.
  MetadataBlockList(const MetadataBlockList &) = delete;
  MetadataBlockList &operator=(const MetadataBlockList &) = delete;
  ~MetadataBlockList() {
    for (size_t i = 0; i < blocks.size(); i++)
      if (owned[i]) VELL__metadata_object_delete(blocks[i]);
    VELL__metadata_object_delete(imported_cuesheet);
  }
  void append(VELL__MetadataObject *block, bool is_owned) {
    blocks.push_back(block);
    owned.push_back(is_owned);
  }
};

// A warning ends the file when warnings count as errors.
bool warning_is_fatal(const FileEncodeContext *context) { return context->warnings_as_errors; }

// An unknown rate or length counts as 0 seconds and gets the short padding. Seconds are rounded
// down: at 44100 Hz, 52919999 samples make 1199 seconds and 8192 bytes, while 52920000 make 1200
// seconds and 65536 bytes.
uint32_t default_padding_length(const FileEncodeContext *context) {
  const uint64_t seconds = context->sample_rate == 0 ? 0 : context->total_samples_to_encode / context->sample_rate;
  return seconds < kLongInputSeconds ? kDefaultPadding : kLongInputPadding;
}

// Returns null when the allocation fails; otherwise the caller has to delete the block or pass it
// to a list that does.
VELL__MetadataObject *new_padding(uint32_t length) {
  VELL__MetadataObject *padding = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
  if (padding != nullptr) padding->length = length;
  return padding;
}

// The follow-up lines are indented by the name and its colon, so that they line up with the
// message: for "a.wav" the width is 6, and the text starts at column 7. The encoder's state is
// asked for only under the encoder-error status, where it separates a failed write from a failed
// opening.
void report_encoder_init_error(const FileEncodeContext *context, const char *message,
                               VELL__StreamEncoderInitStatus status) {
  const int width = static_cast<int>(std::strlen(context->input_basename) + 1);
  print_at_level(stderr, 1, "\n%s: %s\n", context->input_basename, message);
  print_at_level(stderr, 1, "%*s init_status = %s\n", width, "", VELL__StreamEncoderInitStatusNames[status]);
  if (status == VELL__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) {
    print_at_level(stderr, 1, "%*s state = %s\n", width, "", VELL__stream_encoder_get_state_string(context->encoder));
    const VELL__StreamEncoderState state = VELL__stream_encoder_get_state(context->encoder);
    // Taken as a failed write, as in encode_context_finish, hence the hint at a full disk.
    if (state == VELL__STREAM_ENCODER_CLIENT_ERROR) {
      print_at_level(stderr, 1, "%s", kDiskFullText);
    } else if (state == VELL__STREAM_ENCODER_IO_ERROR) {
      print_at_level(stderr, 1,
                     "\nAn error occurred opening the output file; it is likely that the output\n"
                     "directory does not exist or is not writable, the output file already exists and\n"
                     "is not writable, or the disk is full.\n");
    }
  } else if (status == VELL__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE) {
    print_at_level(stderr, 1,
                   "\nThe encoding parameters specified do not conform to the VELL Subset and may not\n"
                   "be streamable or playable in hardware devices.  If you really understand the\n"
                   "consequences, you can add --lax to the command-line options to encode with\n"
                   "these parameters anyway.  See " VELL_SUBSET_ADDRESS "\n");
  }
}

// The output is not removed here, and finish and abort leave it in place after a mismatch as well,
// because the text tells the user to delete it or to submit it with a report.
void report_verify_failure(const FileEncodeContext *context) {
  uint64_t absolute_sample = 0;
  uint32_t frame_number = 0, channel = 0, sample = 0;
  int32_t expected = 0, got = 0;
  VELL__stream_encoder_get_verify_decoder_error_stats(context->encoder, &absolute_sample, &frame_number, &channel,
                                                      &sample, &expected, &got);
  const char *output = context->output_name;
  print_at_level(stderr, 1, "%s: ERROR: mismatch in decoded data, verify FAILED!\n", context->input_basename);
  print_at_level(stderr, 1, "       Absolute sample=%u, frame=%u, channel=%u, sample=%u, expected %d, got %d\n",
                 static_cast<uint32_t>(absolute_sample), frame_number, channel, sample, expected, got);
  print_at_level(stderr, 1, "       In all known cases, verify errors are caused by hardware problems,\n");
  print_at_level(stderr, 1, "       usually overclocking or bad RAM.  Delete %s\n", output);
  print_at_level(stderr, 1, "       and repeat the vell command exactly as before.  If it does not give a\n");
  print_at_level(stderr, 1, "       verify error in the exact same place each time you try it, then there is\n");
  print_at_level(stderr, 1, "       a problem with your hardware; please see the FAQ:\n");
  print_at_level(stderr, 1, "           " VELL_FAQ_HARDWARE_ADDRESS "\n");
  print_at_level(stderr, 1, "       If it does fail in the exact same place every time, keep\n");
  print_at_level(stderr, 1, "       %s and submit a bug report to:\n", output);
  print_at_level(stderr, 1, "           " VELL_BUG_REPORT_ADDRESS "\n");
  print_at_level(stderr, 1, "       Make sure to upload the VELL file and use the \"Monitor\" feature to\n");
  print_at_level(stderr, 1, "       monitor the bug status.\n");
  print_at_level(stderr, 1, "Verify FAILED!  Do not trust %s\n", output);
}

// Divides by the total, so it may be called only when total_samples_to_encode is not 0. The line
// starts with a carriage return to overwrite the previous one and has no newline; finish and abort
// add that before anything else is printed.
void print_encode_stats(const FileEncodeContext *context) {
  const uint64_t total = context->total_samples_to_encode;
  // Clamped so that progress stops at 1 and the closing form of the line is chosen even when more
  // samples were written than announced.
  const uint64_t done = context->samples_written < total ? context->samples_written : total;
  const double progress = static_cast<double>(done) / static_cast<double>(total);
  // The input size is scaled by the share already done, which makes the ratio meaningful midway:
  // with 1000000 input bytes, half of them done and 300000 bytes written, it is 300000 / 500000 =
  // 0.600.
  const double ratio = static_cast<double>(context->bytes_written) /
                       (static_cast<double>(context->unencoded_size) * (progress < 1.0 ? progress : 1.0));
  if (done == total) {
    print_at_level(stderr, 2, "\r%s:%s wrote %u bytes, ratio=%0.3f", context->input_basename,
                   context->verify ? " Verify OK," : "", static_cast<uint32_t>(context->bytes_written), ratio);
  } else {
    print_at_level(stderr, 2, "\r%s: %u%% complete, ratio=%0.3f", context->input_basename,
                   static_cast<uint32_t>(std::floor(progress * 100.0 + 0.5)), ratio);
  }
}

// The encoder's output callbacks. The program keeps the output itself, so that the last
// buffered bytes are written at a close whose result it sees, and so that an output that cannot
// seek is given no seek or tell at all.
VELL__StreamEncoderWriteStatus output_write_callback(const VELL__StreamEncoder *, const uint8_t buffer[], size_t bytes,
                                                     uint32_t samples, uint32_t current_frame, void *client_data) {
  auto *context = static_cast<FileEncodeContext *>(client_data);
  if (std::fwrite(buffer, 1, bytes, context->output_file) != bytes) return VELL__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  // The head rewritten at finish replaces bytes already counted.
  if (context->output_rewriting) return VELL__STREAM_ENCODER_WRITE_STATUS_OK;
  context->bytes_written += bytes;
  // A write without samples, such as one of metadata, adds to the byte count only.
  if (samples > 0) {
    context->samples_written += samples;
    // The mask lets one frame in mask + 1 through: with 0x3F, a line is printed at frames 0, 64,
    // 128 and so on. The test for 0 keeps print_encode_stats from dividing by it.
    if (context->total_samples_to_encode != 0 && (current_frame & context->stats_mask) == 0)
      print_encode_stats(context);
  }
  return VELL__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The first seek ends the counted part of the stream: the flag set here stays on for the rest of
// the context's life, so output_write_callback leaves both counters alone from then on.
VELL__StreamEncoderSeekStatus output_seek_callback(const VELL__StreamEncoder *, uint64_t absolute_byte_offset,
                                                   void *client_data) {
  auto *context = static_cast<FileEncodeContext *>(client_data);
  context->output_rewriting = true;
  // The offset arrives unsigned but off_t is signed, so a value above INT64_MAX is refused rather
  // than cast.
  if (absolute_byte_offset > static_cast<uint64_t>(INT64_MAX) ||
      fseeko(context->output_file, static_cast<off_t>(absolute_byte_offset), SEEK_SET) != 0)
    return VELL__STREAM_ENCODER_SEEK_STATUS_ERROR;
  return VELL__STREAM_ENCODER_SEEK_STATUS_OK;
}

VELL__StreamEncoderTellStatus output_tell_callback(const VELL__StreamEncoder *, uint64_t *absolute_byte_offset,
                                                   void *client_data) {
  const off_t position = ftello(static_cast<FileEncodeContext *>(client_data)->output_file);
  // A failed ftello gives -1, which the cast below would turn into a huge offset.
  if (position < 0) return VELL__STREAM_ENCODER_TELL_STATUS_ERROR;
  *absolute_byte_offset = static_cast<uint64_t>(position);
  return VELL__STREAM_ENCODER_TELL_STATUS_OK;
}

// Writes what is still buffered and lets go of the output (standard output is only flushed).
// False when that failed; errno tells why.
bool close_encoder_output(FileEncodeContext *context) {
  FILE *output = context->output_file;
  if (output == nullptr) return true;
  // Cleared before the close, so that a later call, such as the one in encode_context_destroy
  // after a finish, finds nothing to close and returns true.
  context->output_file = nullptr;
  // ferror also catches a write that failed earlier, which a flush of an empty buffer would not
  // show.
  if (output == stdout) return std::fflush(stdout) == 0 && !std::ferror(stdout);
  return std::fclose(output) == 0;
}

// Reads the --cuesheet file into *cuesheet (left null when none is asked for).
bool import_cuesheet(VELL__MetadataObject **cuesheet, const char *file_name, const FileEncodeContext *context,
                     bool is_cdda) {
  *cuesheet = nullptr;
  if (file_name == nullptr) return true;
  const char *base = context->input_basename;
  // A total of 0 means that the length is unknown, and grabbag__cuesheet_read has to be given the
  // length.
  if (context->total_samples_to_encode == 0) {
    print_at_level(stderr, 1,
                   "%s: ERROR cannot import cuesheet when the number of input samples to encode is unknown\n", base);
    return false;
  }
  FILE *file = std::fopen(file_name, "r");
  if (file == nullptr) {
    print_at_level(stderr, 1, "%s: ERROR opening cuesheet \"%s\" for reading: %s\n", base, file_name,
                   std::strerror(errno));
    return false;
  }
  const char *error = nullptr;
  uint32_t line = 0;
  VELL__MetadataObject *read =
      grabbag__cuesheet_read(file, &error, &line, is_cdda, context->total_samples_to_encode);
  std::fclose(file);
  if (read == nullptr) {
    print_at_level(stderr, 1, "%s: ERROR parsing cuesheet \"%s\" on line %u: %s\n", base, file_name, line, error);
    return false;
  }
  const char *violation = nullptr;
  if (!VELL__format_cuesheet_is_legal(&read->data.cue_sheet, false, &violation)) {
    print_at_level(stderr, 1, "%s: ERROR parsing cuesheet \"%s\": %s\n", base, file_name, violation);
    VELL__metadata_object_delete(read);
    return false;
  }
  // The sheet has already met the general rules, whose violation is an error. Missing only the
  // stricter CD rules is a warning, and the sheet is kept as one that is not a CD's.
  if (is_cdda && !VELL__format_cuesheet_is_legal(&read->data.cue_sheet, true, &violation)) {
    print_at_level(stderr, 1, "%s: WARNING cuesheet \"%s\" is not audio CD compliant: %s\n", base, file_name,
                   violation);
    if (warning_is_fatal(context)) {
      VELL__metadata_object_delete(read);
      return false;
    }
    // If the mark stayed on, validate_metadata_list would apply the CD rules again and refuse the
    // file after all.
    read->data.cue_sheet.is_cd = false;
  }
  *cuesheet = read;
  return true;
}

// Returns false so that a caller can report and fail in a single return statement.
bool seek_table_allocation_failed(const FileEncodeContext *context) {
  print_at_level(stderr, 1, "%s: ERROR allocating memory for seek table\n", context->input_basename);
  return false;
}

// False when reported: an allocation failure, or the stdout warning under warnings-as-errors.
bool fill_seek_table_template(const char *seekpoints, int32_t num_seekpoints, const VELL__MetadataObject *cuesheet,
                              FileEncodeContext *context) {
  if (num_seekpoints == 0 && cuesheet == nullptr) return true;
  // -1 means that the user asked for nothing in particular and selects the built-in request; a
  // positive count uses the given text. With 0 there is no request, but the points of a cue sheet
  // are still added below.
  const char *request = num_seekpoints == -1 ? "10s;" : num_seekpoints > 0 ? seekpoints : nullptr;
  bool has_real_points = false;
  if (request != nullptr &&
      !grabbag__seektable_parse_specification(request, !context->output_can_seek, context->total_samples_to_encode,
                                              context->sample_rate, context->seek_table_template, &has_real_points))
    return seek_table_allocation_failed(context);
  if (cuesheet != nullptr) {
    bool appended = false;
    const VELL__CueSheet &sheet = cuesheet->data.cue_sheet;
    for (uint32_t t = 0; t < sheet.num_tracks; t++) {
      const VELL__CueSheetTrack &track = sheet.tracks[t];
      // Index offsets count from the start of their track, so the two are added: a track at 44100
      // with an index at 588 gives a point at sample 44688. A track without indices adds none.
      for (uint32_t i = 0; i < track.num_indices; i++) {
        if (!VELL__metadata_object_seekpoint_template_append_point(context->seek_table_template,
                                                                   track.offset + track.indices[i].offset))
          return seek_table_allocation_failed(context);
        appended = true;
        has_real_points = true;
      }
    }
    // The cue points were appended behind those of the request, so the whole table has to be put
    // in order before it is used.
    if (appended && !VELL__metadata_object_seekpoint_template_sort(context->seek_table_template, true))
      return seek_table_allocation_failed(context);
  }
  // Seek points are written back into the head after encoding, which needs an output that can
  // seek. A request that produced no real point passes without the warning.
  if (has_real_points && !context->output_can_seek) {
    if (context->output_is_stdout)
      print_at_level(stderr, 1, "%s: WARNING, cannot write back seekpoints when encoding to stdout\n",
                     context->input_basename);
    else
      print_at_level(stderr, 1, "%s: WARNING, cannot write back seekpoints when encoding to %s, which cannot seek\n",
                     context->input_basename, context->output_name);
    if (warning_is_fatal(context)) return false;
  }
  return true;
}

// The last check before the blocks reach the encoder, applied alike to blocks from the command
// line and to those kept from a native input. Since it sees the combined list, it also catches an
// icon in the input that clashes with one given by the user. The caller leaves out the STREAMINFO
// of a native input.
bool validate_metadata_list(const FileEncodeContext *context, VELL__MetadataObject *const *blocks, uint32_t count) {
  const char *base = context->input_basename;
  bool have_icon = false, have_other_icon = false;
  for (uint32_t i = 0; i < count; i++) {
    const VELL__MetadataObject *block = blocks[i];
    switch (block->type) {
      case VELL__METADATA_TYPE_SEEKTABLE:
        if (!VELL__format_seektable_is_legal(&block->data.seek_table)) {
          print_at_level(stderr, 1, "%s: ERROR: SEEKTABLE metadata block is invalid\n", base);
          return false;
        }
        break;
      case VELL__METADATA_TYPE_CUESHEET:
        // Each sheet is judged by its own CD mark, so one without the mark has to meet only the
        // general rules.
        if (!VELL__format_cuesheet_is_legal(&block->data.cue_sheet, block->data.cue_sheet.is_cd, nullptr)) {
          print_at_level(stderr, 1, "%s: ERROR: CUESHEET metadata block is invalid\n", base);
          return false;
        }
        break;
      case VELL__METADATA_TYPE_PICTURE: {
        const char *violation = nullptr;
        if (!VELL__format_picture_is_legal(&block->data.picture, &violation)) {
          print_at_level(stderr, 1, "%s: ERROR: PICTURE metadata block is invalid: %s\n", base, violation);
          return false;
        }
        // Each of the two icon types may occur once, and they are counted separately; pictures of
        // other types may repeat.
        if (block->data.picture.type == VELL__PICTURE_TYPE_FILE_ICON_32X32) {
          if (have_icon) {
            print_at_level(stderr, 1, "%s: ERROR: there may only be one picture of type 1 (32x32 icon) in the file\n",
                           base);
            return false;
          }
          have_icon = true;
        } else if (block->data.picture.type == VELL__PICTURE_TYPE_OTHER_FILE_ICON) {
          if (have_other_icon) {
            print_at_level(stderr, 1, "%s: ERROR: there may only be one picture of type 2 (icon) in the file\n", base);
            return false;
          }
          have_other_icon = true;
        }
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// The blocks of a WAVE, AIFF or raw input: seek table, cue sheet, tags (a per-file copy, with
// the channel mask), pictures, foreign chunk placeholders, padding.
bool assemble_new_metadata(FileEncodeContext *context, const EncodingOptions &options, uint32_t channel_mask,
                           const ForeignMetadata *foreign_metadata, MetadataBlockList *list) {
  const char *base = context->input_basename;
  // An empty template is left out, so a file without seek points gets no seek table block at all.
  if (context->seek_table_template->data.seek_table.num_points > 0) {
    // The tags block is appended further down in any successful run, so the table cannot be the
    // last block.
    context->seek_table_template->is_last = false;
    // Borrowed, not owned: the template belongs to the context, which deletes it in
    // encode_context_destroy, long after this list is gone.
    list->append(context->seek_table_template, false);
  }
  if (list->imported_cuesheet != nullptr) list->append(list->imported_cuesheet, false);

  // The command line's tags are shared by every file of the run: this file's additions go into
  // its own copy, so that one file's channel mask never reaches the next file.
  VELL__MetadataObject *tags = VELL__metadata_object_clone(options.tags);
  // A mask of 0 means that there is none to store.
  if (tags == nullptr || (channel_mask != 0 && !store_channel_mask_tag(tags, channel_mask))) {
    VELL__metadata_object_delete(tags);
    print_at_level(stderr, 1, "%s: ERROR adding channel mask tag\n", base);
    return false;
  }
  list->append(tags, true);

  // The pictures belong to the options and serve every file of the run, so the list must not
  // delete them.
  for (uint32_t i = 0; i < options.num_pictures; i++) list->append(options.pictures[i], false);

  if (foreign_metadata != nullptr) {
    for (uint32_t i = 0; i < foreign_metadata->num_chunks; i++) {
      // Room has to be reserved now, because store_foreign_chunks fills it in only after the
      // stream is complete. Each chunk gets a block of its own, 4 bytes longer than the chunk: 100
      // bytes reserve 104.
      VELL__MetadataObject *placeholder = new_padding(4 + foreign_metadata->chunks[i].size);
      if (placeholder == nullptr) {
        print_at_level(stderr, 1, "%s: ERROR: out of memory\n", base);
        return false;
      }
      list->append(placeholder, true);
    }
  }

  // 0 asks for no padding, a positive value gives its length, and a negative one leaves the choice
  // to the input's duration.
  if (options.padding_length != 0) {
    const uint32_t length = options.padding_length > 0 ? static_cast<uint32_t>(options.padding_length)
                                                       : default_padding_length(context);
    VELL__MetadataObject *padding = new_padding(length);
    if (padding == nullptr) {
      print_at_level(stderr, 1, "%s: ERROR: out of memory\n", base);
      return false;
    }
    list->append(padding, true);
  }
  return true;
}

// Rewrites a native input's own blocks (blocks[0] its STREAMINFO) into the new stream's.
class NativeBlockEditor {
 public:
  explicit NativeBlockEditor(NativeInputClientData *native) : n_(*native) {}
  uint32_t count() const { return n_.num_blocks; }
  VELL__MetadataObject *at(uint32_t i) const { return n_.blocks[i]; }
  // Has to be asked before insert_first and append, which write behind the current count without a
  // check of their own.
  bool has_room() const { return n_.num_blocks < kMaxNativeInputBlocks; }
  // Deletes the block and closes the gap, so the next block moves to index i. The loops below
  // therefore call drop(i--), to look at the same index again. With five blocks, drop(2) moves the
  // last two pointers down.
  void drop(uint32_t i) {
    VELL__metadata_object_delete(n_.blocks[i]);
    std::memmove(&n_.blocks[i], &n_.blocks[i + 1], (n_.num_blocks - i - 1) * sizeof n_.blocks[0]);
    n_.num_blocks--;
  }
  // "First" means right behind the STREAMINFO, which must stay at index 0. A later insertion lands
  // in front of an earlier one: tags, cue sheet and seek table, inserted in that order, end up as
  // seek table, cue sheet, tags.
  void insert_first(VELL__MetadataObject *block) {
    std::memmove(&n_.blocks[2], &n_.blocks[1], (n_.num_blocks - 1) * sizeof n_.blocks[0]);
    n_.blocks[1] = block;
    n_.num_blocks++;
  }
  // The list owns what it is given, here as in insert_first, and drop deletes it. Blocks belonging
  // to the options or the context must therefore be cloned first.
  void append(VELL__MetadataObject *block) { n_.blocks[n_.num_blocks++] = block; }

 private:
  NativeInputClientData &n_;
};

// Edits the input's blocks in place, one kind after another: pictures, tags, cue sheets, seek
// tables, padding. Pictures are added to those of the input, while for the other kinds the command
// line's replace them. The loops start at 1 to leave the STREAMINFO alone, whose sample count is
// still needed for the seek table. A false return can leave the list half edited, so the encode
// must not go on with it.
bool assemble_native_metadata(FileEncodeContext *context, const EncodingOptions &options,
                              const VELL__MetadataObject *imported_cuesheet, NativeInputClientData *native) {
  const char *base = context->input_basename;
  NativeBlockEditor list(native);
  const uint64_t total = context->total_samples_to_encode;
  // A warning printed here fails the file when warnings count as errors.
  auto warn = [&](const char *text) {
    print_at_level(stderr, 1, text, base);
    return !warning_is_fatal(context);
  };

  for (uint32_t i = 0; i < options.num_pictures; i++) {
    if (!list.has_room()) break;
    VELL__MetadataObject *picture = VELL__metadata_object_clone(options.pictures[i]);
    if (picture == nullptr) {
      print_at_level(stderr, 1, "%s: ERROR allocating memory for PICTURE block\n", base);
      return false;
    }
    list.append(picture);
  }

  const bool have_tags = options.tags->data.vorbis_comment.num_comments > 0;
  bool input_had_tags = false;
  uint32_t channel_mask = 0;
  for (uint32_t i = 1; i < list.count(); i++) {
    if (list.at(i)->type != VELL__METADATA_TYPE_VORBIS_COMMENT) continue;
    input_had_tags = true;
    // With no tags on the command line, the input's own block stays as it is.
    if (!have_tags) continue;
    // Read before the old tags are dropped, so that the channel mask survives their replacement;
    // it is stored in the new block below.
    load_channel_mask_tag(list.at(i), &channel_mask);
    if (!warn("%s: WARNING, replacing tags from input VELL file with those given on the command-line\n"))
      return false;
    list.drop(i--);
  }
  // A block is added when the input has none, even if it holds no tags, or when the loop above has
  // dropped the old ones. An input whose own tags were kept gets no second block.
  if ((!input_had_tags || have_tags) && list.has_room()) {
    VELL__MetadataObject *tags = VELL__metadata_object_clone(options.tags);
    if (tags == nullptr || (channel_mask != 0 && !store_channel_mask_tag(tags, channel_mask))) {
      VELL__metadata_object_delete(tags);
      print_at_level(stderr, 1, "%s: ERROR allocating memory for VORBIS_COMMENT block\n", base);
      return false;
    }
    list.insert_first(tags);
  }

  for (uint32_t i = 1; i < list.count(); i++) {
    const VELL__MetadataObject *block = list.at(i);
    if (block->type != VELL__METADATA_TYPE_CUESHEET) continue;
    const VELL__CueSheet &sheet = block->data.cue_sheet;
    const char *warning = nullptr;
    // The first reason that applies is the one reported, and a warning left null means that the
    // sheet is kept. The last test compares the final track's offset with the samples to encode: a
    // lead-out at 441000 no longer fits when only 400000 samples are encoded. Its check for zero
    // tracks must come first, as num_tracks - 1 would otherwise index far outside the array.
    if (imported_cuesheet != nullptr)
      warning = "%s: WARNING, replacing cuesheet in input VELL file with the one given on the command-line\n";
    else if (total == 0)
      warning = "%s: WARNING, cuesheet in input VELL file cannot be kept if input size is not known, dropping it...\n";
    else if (sheet.num_tracks == 0 || sheet.tracks[sheet.num_tracks - 1].offset != total)
      warning =
          "%s: WARNING, lead-out offset of cuesheet in input VELL file does not match input length, dropping existing "
          "cuesheet...\n";
    if (warning == nullptr) continue;
    if (!warn(warning)) return false;
    list.drop(i--);
  }
  if (imported_cuesheet != nullptr && list.has_room()) {
    VELL__MetadataObject *cuesheet = VELL__metadata_object_clone(imported_cuesheet);
    if (cuesheet == nullptr) {
      print_at_level(stderr, 1, "%s: ERROR allocating memory for CUESHEET block\n", base);
      return false;
    }
    list.insert_first(cuesheet);
  }

  // Seek points name sample positions, so the input's table is reused only when as many samples
  // are encoded as its STREAMINFO declares.
  const bool length_unchanged = total == list.at(0)->data.stream_info.total_samples;
  bool kept_seek_table = false;
  for (uint32_t i = 1; i < list.count(); i++) {
    if (list.at(i)->type != VELL__METADATA_TYPE_SEEKTABLE) continue;
    // The old table stays only if the user made no request (-1) and the length is the same. With a
    // request of 0 it is dropped without a warning, since having none is what was asked for.
    if (length_unchanged && options.num_seekpoints == -1) {
      kept_seek_table = true;
      continue;
    }
    if (options.num_seekpoints > 0) {
      if (!warn("%s: WARNING, replacing seektable in input VELL file with the one given on the command-line\n"))
        return false;
    } else if (options.num_seekpoints == -1) {
      if (!warn("%s: WARNING, can't use existing seektable in input VELL since the input size is changing or "
                "unknown, dropping existing SEEKTABLE block...\n"))
        return false;
    }
    list.drop(i--);
  }
  // With a table kept above, the template is left out, so that the stream does not get two.
  if ((options.num_seekpoints > 0 || (options.num_seekpoints == -1 && !kept_seek_table)) && list.has_room()) {
    VELL__MetadataObject *seek_table = VELL__metadata_object_clone(context->seek_table_template);
    if (seek_table == nullptr) {
      print_at_level(stderr, 1, "%s: ERROR allocating memory for SEEKTABLE block\n", base);
      return false;
    }
    list.insert_first(seek_table);
  }

  bool input_had_padding = false;
  // Summed in 64 bits, so that many large blocks cannot wrap the sum before it is clamped below.
  uint64_t input_padding = 0;
  // The paddings are all removed and their lengths added up, to be replaced by one block at the
  // end: 1000 and 3000 bytes become a single block of 4000.
  for (uint32_t i = 1; i < list.count(); i++) {
    if (list.at(i)->type != VELL__METADATA_TYPE_PADDING) continue;
    input_had_padding = true;
    input_padding += list.at(i)->length;
    list.drop(i--);
  }
  // Many small paddings of the input still make one block.
  if (input_padding > VELL__MAX_METADATA_BLOCK_LENGTH) input_padding = VELL__MAX_METADATA_BLOCK_LENGTH;
  // The command line's length comes first, then the input's own total, then the default. The test
  // below leaves padding out if the option is 0, whichever length was picked here, and also if the
  // input had nothing but empty paddings.
  const uint32_t padding_length = options.padding_length > 0 ? static_cast<uint32_t>(options.padding_length)
                                  : input_had_padding        ? static_cast<uint32_t>(input_padding)
                                                             : default_padding_length(context);
  if (options.padding_length != 0 && padding_length > 0 && list.has_room()) {
    VELL__MetadataObject *padding = new_padding(padding_length);
    if (padding == nullptr) {
      print_at_level(stderr, 1, "%s: ERROR allocating memory for PADDING block\n", base);
      return false;
    }
    list.append(padding);
  }
  return true;
}

// Applies the encoder settings in command-line order; a compression level discards the
// windows gathered before it.
bool apply_encoder_settings(FileEncodeContext *context, const EncodingOptions &options) {
  VELL__StreamEncoder *encoder = context->encoder;
  char apodization[kApodizationTextSize] = "";
  size_t apodization_length = 0;
  for (uint32_t i = 0; i < options.num_encoder_settings; i++) {
    const EncoderSettingStep &step = options.encoder_settings[i];
    // Only the member the kind names was stored.
    const auto integer = [&step] { return static_cast<uint32_t>(step.setting_value.integer); };
    const auto flag = [&step] { return step.setting_value.flag; };
    switch (step.kind) {
      case SETTING_BLOCKSIZE:
        VELL__stream_encoder_set_blocksize(encoder, integer());
        break;
      case SETTING_COMPRESSION_LEVEL:
        VELL__stream_encoder_set_compression_level(encoder, integer());
        apodization[0] = '\0';
        apodization_length = 0;
        break;
      case SETTING_DO_MID_SIDE_STEREO:
        VELL__stream_encoder_set_do_mid_side_stereo(encoder, flag());
        break;
      case SETTING_LOOSE_MID_SIDE_STEREO:
        VELL__stream_encoder_set_loose_mid_side_stereo(encoder, flag());
        break;
      case SETTING_APODIZATION: {
        const size_t length = std::strlen(step.setting_value.text);
        // The 2 stands for the semicolon and the terminating zero. With 1990 characters gathered,
        // a text of 7 gives 1999 and fits, while one of 8 gives 2000 and is refused.
        if (apodization_length + length + 2 >= kApodizationTextSize) {
          print_at_level(stderr, 1, "%s: ERROR: too many apodization functions requested\n", context->input_basename);
          return false;
        }
        std::memcpy(apodization + apodization_length, step.setting_value.text, length);
        apodization_length += length;
        apodization[apodization_length++] = ';';
        // The copy above brings no terminating zero, and the semicolon has overwritten the old
        // one.
        apodization[apodization_length] = '\0';
        break;
      }
      case SETTING_MAX_LPC_ORDER:
        VELL__stream_encoder_set_max_lpc_order(encoder, integer());
        break;
      case SETTING_QLP_COEFF_PRECISION:
        VELL__stream_encoder_set_qlp_coeff_precision(encoder, integer());
        break;
      case SETTING_DO_QLP_COEFF_PREC_SEARCH:
        VELL__stream_encoder_set_do_qlp_coeff_prec_search(encoder, flag());
        break;
      case SETTING_DO_ESCAPE_CODING:
        VELL__stream_encoder_set_do_escape_coding(encoder, flag());
        break;
      case SETTING_DO_EXHAUSTIVE_MODEL_SEARCH:
        VELL__stream_encoder_set_do_exhaustive_model_search(encoder, flag());
        break;
      case SETTING_MIN_RESIDUAL_PARTITION_ORDER:
        VELL__stream_encoder_set_min_residual_partition_order(encoder, integer());
        break;
      case SETTING_MAX_RESIDUAL_PARTITION_ORDER:
        VELL__stream_encoder_set_max_residual_partition_order(encoder, integer());
        break;
      case SETTING_RICE_PARAMETER_SEARCH_DIST:
        VELL__stream_encoder_set_rice_parameter_search_dist(encoder, integer());
        break;
      default:
        break;
    }
  }
  // Set once after the loop, as a joined list. When no window was named after the last compression
  // level, the call is left out and the encoder keeps the windows it has.
  if (apodization_length != 0) VELL__stream_encoder_set_apodization_functions(encoder, apodization);
  return true;
}

// Creates the output for writing without following a symbolic link and without touching an
// existing file of that name, readable and writable by its owner alone: it is to replace a file
// that may be no more open than that, and takes that file's mode only once written. Null, with
// errno set, when it cannot.
FILE *create_output_exclusively(const char *name) {
  // O_EXCL makes the check for an existing name and the creation a single step, so a file that
  // appears in between cannot be opened by mistake. O_CLOEXEC keeps the descriptor out of programs
  // started from this one.
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, "wb");
  if (file == nullptr) {
    // The file was created by this very call, so it may be unlinked again. errno is saved because
    // close and unlink can overwrite it, and the caller prints it.
    const int saved = errno;
    close(fd);
    unlink(name);
    errno = saved;
  }
  return file;
}

// Opens the output unless it is standard output, and starts the encoder on it with the callbacks
// above. On false the reason has been printed, and the context still has to be ended with
// encode_context_abort.
bool init_encoder_on_output(FileEncodeContext *context, bool exclusively, grabbag__FileIdentity *written_identity) {
  FILE *output = stdout;
  if (!context->output_is_stdout) {
    // Opened here rather than by the encoder, so that a failure can tell the file it wrote from
    // a device, pipe or link of the same name. Write-only: the encoder never reads its output
    // back, and a reader end of our own on a FIFO or pipe would keep its writes from ever
    // failing when the real reader leaves.
    output = exclusively ? create_output_exclusively(context->output_name) : std::fopen(context->output_name, "wb");
    if (output == nullptr && exclusively) {
      print_at_level(stderr, 1, "%s: ERROR: can't create temporary output file %s: %s\n", context->input_basename,
                     context->output_name, std::strerror(errno));
      return false;
    }
    if (output == nullptr) {
      // Without a file the encoder takes its I/O error state, which the report explains.
      report_encoder_init_error(context, "ERROR initializing encoder",
                                VELL__stream_encoder_init_FILE(context->encoder, nullptr, nullptr, nullptr));
      return false;
    }
    use_large_stream_buffer(output, StreamRole::kEncodeOutput);
    // Taken from the open stream rather than from the name, so it denotes the file really written
    // even if the name is later given to another. The removal of a failed output and the reopening
    // for foreign chunks both go by it.
    context->output_identity = grabbag__file_identity_of(output);
    if (written_identity != nullptr) *written_identity = context->output_identity;
    // Marked before the encoder starts: if that fails, encode_context_abort needs the flag to know
    // that there is a file of ours to remove.
    context->output_opened = true;
  }
  context->output_file = output;
  const bool can_seek = context->output_can_seek;
  // The context itself is the callbacks' client data, so it must stay at the same address until
  // the encoder is finished or deleted.
  const VELL__StreamEncoderInitStatus status = VELL__stream_encoder_init_stream(
      context->encoder, output_write_callback, can_seek ? output_seek_callback : nullptr,
      can_seek ? output_tell_callback : nullptr, nullptr, context);
  if (status != VELL__STREAM_ENCODER_INIT_STATUS_OK) {
    report_encoder_init_error(context, "ERROR initializing encoder", status);
    close_encoder_output(context);
    return false;
  }
  context->output_opened = true;
  return true;
}

// Puts the kept chunks into the finished stream, reached again by its name and written only
// once the open file is known to be the one this encode wrote. False when reported; the stream
// stays valid whatever happens.
bool store_foreign_chunks(const FileEncodeContext *context, ForeignMetadata *foreign_metadata) {
  const char *base = context->input_basename;
  // Set by reopen_written_output when it has printed a message of its own, so that a failure is
  // not reported twice.
  bool reported = false;
  FILE *native = reopen_written_output(base, context->output_name, &context->output_identity, O_RDWR, &reported);
  if (native == nullptr) {
    if (!reported)
      print_at_level(stderr, 1, "%s: ERROR: updating foreign metadata in VELL file: %s\n", base,
                     "can't open VELL file for updating (003)");
    return false;
  }
  const char *error = nullptr;
  bool ok = foreign_metadata_store_in_native(foreign_metadata, context->input_name, native, &error);
  // The close stands first in the condition, so it runs after a failed store too. Its result
  // counts because buffered bytes may fail only here, but an earlier error stays the one that is
  // reported.
  if (std::fclose(native) != 0 && ok) {
    error = "write failed in VELL file (012)";
    ok = false;
  }
  if (!ok) print_at_level(stderr, 1, "%s: ERROR: updating foreign metadata in VELL file: %s\n", base, error);
  return ok;
}

}  // namespace

// The form in which encode_context_process takes its samples. The list names eight channels and
// has to grow with VELL__MAX_CHANNELS, or the added entries would be null.
int32_t *const encode_channel_pointers[VELL__MAX_CHANNELS] = {
    encode_channel_buffers[0], encode_channel_buffers[1], encode_channel_buffers[2], encode_channel_buffers[3],
    encode_channel_buffers[4], encode_channel_buffers[5], encode_channel_buffers[6], encode_channel_buffers[7]};

// Overwrites the whole context, so an earlier encode must have been ended before. It takes over
// input_file, which is closed even when this call fails, and keeps both names as pointers, so
// their text must outlive the context.
bool encode_context_init(FileEncodeContext *context, bool verify, bool warnings_as_errors, bool decode_through_errors,
                         FILE *input_file, const char *input_name, const char *output_name) {
  *context = FileEncodeContext{};
  context->verify = verify;
  context->warnings_as_errors = warnings_as_errors;
  context->decode_through_errors = decode_through_errors;
  context->output_is_stdout = std::strcmp(output_name, "-") == 0;
  context->input_basename = grabbag__file_last_component(input_name);
  context->input_name = input_name;
  context->output_name = output_name;
  // Settled by name before the output is opened, because the seek table needs the answer earlier
  // than the encoder does.
  context->output_can_seek = !context->output_is_stdout && output_name_can_seek(output_name);
  context->input_file = input_file;

  context->seek_table_template = VELL__metadata_object_new(VELL__METADATA_TYPE_SEEKTABLE);
  if (context->seek_table_template == nullptr) {
    print_at_level(stderr, 1, "%s: ERROR allocating memory for seek table\n", context->input_basename);
    encode_context_destroy(context);
    return false;
  }
  context->encoder = VELL__stream_encoder_new();
  if (context->encoder == nullptr) {
    print_at_level(stderr, 1, "%s: ERROR creating the encoder instance\n", context->input_basename);
    encode_context_destroy(context);
    return false;
  }
  return true;
}

// Members are set to null once released, so nothing is released twice, and a half-built context
// can be passed as well. The encoder goes before the output is closed, because its callbacks write
// to that file as long as it exists. Standard input is let go of without being closed.
void encode_context_destroy(FileEncodeContext *context) {
  if (context->input_file != nullptr && context->input_file != stdin) std::fclose(context->input_file);
  context->input_file = nullptr;
  if (context->encoder != nullptr) VELL__stream_encoder_delete(context->encoder);
  context->encoder = nullptr;
  close_encoder_output(context);
  VELL__metadata_object_delete(context->seek_table_template);
  context->seek_table_template = nullptr;
}

// total_samples_to_encode must be set before this call: the cue sheet, the seek points and the
// default padding depend on it, as they do on the format stored first. A false return leaves the
// context alive, to be ended with encode_context_abort, which also removes an output already
// created.
bool encode_context_setup_encoder(FileEncodeContext *context, const EncodingOptions &options, uint32_t channel_mask,
                                  uint32_t channels, uint32_t bits_per_sample, uint32_t sample_rate,
                                  const ForeignMetadata *foreign_metadata, NativeInputClientData *native_input) {
  const char *base = context->input_basename;
  // The audio CD format, with mono admitted too. It decides whether an imported cue sheet is read
  // and checked by the CD rules.
  const bool is_cdda = (channels == 1 || channels == 2) && bits_per_sample == 16 && sample_rate == 44100;
  context->replay_gain = options.replay_gain;
  context->channels = channels;
  context->bits_per_sample = bits_per_sample;
  context->sample_rate = sample_rate;
  // Deletes its owned blocks on every way out of this function. Whatever is needed after setup has
  // to belong to the context or to the input.
  MetadataBlockList list;

  if (options.replay_gain) {
    if (channels != 1 && channels != 2) {
      print_at_level(stderr, 1, "%s: ERROR, number of channels (%u) must be 1 or 2 for --replay-gain\n", base,
                     channels);
      return false;
    }
    if (!grabbag__replaygain_rate_is_supported(sample_rate)) {
      print_at_level(stderr, 1, "%s: ERROR, invalid sample rate (%u) for --replay-gain\n", base, sample_rate);
      return false;
    }
    // The analysis runs on across the files at one rate: an album gain over mixed rates would
    // be measured with the wrong filters.
    if (album_sample_rate != 0 && sample_rate != album_sample_rate) {
      print_at_level(stderr, 1,
                     "%s: ERROR, sample rate (%u) differs from the %u Hz of the first file; --replay-gain needs one "
                     "sample rate for all files\n",
                     base, sample_rate, album_sample_rate);
      return false;
    }
    if (album_sample_rate == 0) {
      // No file has been measured to its end: whatever a failed one left is dropped, and this
      // file's rate chooses the filters.
      if (!grabbag__replaygain_begin(sample_rate)) {
        print_at_level(stderr, 1, "%s: ERROR initializing ReplayGain stage\n", base);
        return false;
      }
    } else {
      // A file before this one may have failed after part of its audio was measured, and a
      // failed file takes no track result: ending that track here keeps its loudness and peak
      // out of this file's values. (It reaches the album sums, but after a failed file the
      // album pass is skipped.)
      float unused_gain, unused_peak;
      grabbag__replaygain_track_result(&unused_gain, &unused_peak);
    }
  }

  // Has to come before the seek table, which may take points from the imported sheet.
  if (!import_cuesheet(&list.imported_cuesheet, options.cuesheet, context, is_cdda)) return false;

  if (!fill_seek_table_template(options.seekpoints, options.num_seekpoints,
                                options.cued_seekpoints ? list.imported_cuesheet : nullptr, context))
    return false;

  VELL__MetadataObject **blocks;
  uint32_t num_blocks;
  if (native_input != nullptr) {
    if (!assemble_native_metadata(context, options, list.imported_cuesheet, native_input)) return false;
    // The input's STREAMINFO at index 0 is not passed on, as it describes the old stream. The
    // blocks stay the property of native_input.
    blocks = native_input->blocks + 1;
    num_blocks = native_input->num_blocks - 1;
  } else {
    if (!assemble_new_metadata(context, options, channel_mask, foreign_metadata, &list)) return false;
    blocks = list.blocks.data();
    num_blocks = static_cast<uint32_t>(list.blocks.size());
  }
  if (!validate_metadata_list(context, blocks, num_blocks)) return false;

  VELL__StreamEncoder *encoder = context->encoder;
  VELL__stream_encoder_set_verify(encoder, options.verify);
  // Unless --lax was given, the encoder refuses parameters outside the subset when it is
  // initialised; report_encoder_init_error explains that status to the user.
  VELL__stream_encoder_set_streamable_subset(encoder, !options.lax);
  VELL__stream_encoder_set_channels(encoder, channels);
  VELL__stream_encoder_set_bits_per_sample(encoder, bits_per_sample);
  VELL__stream_encoder_set_sample_rate(encoder, sample_rate);
  if (!apply_encoder_settings(context, options)) return false;
  VELL__stream_encoder_set_total_samples_estimate(encoder, context->total_samples_to_encode);
  VELL__stream_encoder_set_metadata(encoder, num_blocks == 0 ? nullptr : blocks, num_blocks);
  VELL__stream_encoder_set_disable_constant_subframes(encoder, options.disable_constant_subframes);
  VELL__stream_encoder_set_disable_fixed_subframes(encoder, options.disable_fixed_subframes);
  VELL__stream_encoder_set_disable_verbatim_subframes(encoder, options.disable_verbatim_subframes);
  if (!options.md5_sum) {
    print_at_level(stderr, 1, "%s: WARNING, MD5 computation disabled, resulting file will not have MD5 sum\n", base);
    // The output is not open yet, so a warning that ends the file here leaves nothing to remove.
    if (warning_is_fatal(context)) return false;
    VELL__stream_encoder_set_do_md5_sum(encoder, false);
  }

  // Opening comes after every check above, because it truncates an existing file: a refused encode
  // leaves that file as it was.
  if (!init_encoder_on_output(context, options.create_output_exclusively, options.written_identity)) return false;

  // Asked of the encoder rather than the options, since the settings are applied in sequence and
  // only the final state counts. Progress is shown every 8 frames with both searches, every 16
  // with one and every 64 with neither.
  const bool exhaustive = VELL__stream_encoder_get_do_exhaustive_model_search(encoder);
  const bool precision_search = VELL__stream_encoder_get_do_qlp_coeff_prec_search(encoder);
  context->stats_mask = exhaustive && precision_search ? 0x07 : exhaustive || precision_search ? 0x0F : 0x3F;
  return true;
}

// Needs a successful setup, which has limited ReplayGain to one or two channels. A failed
// measurement alone is a warning and the samples are still encoded; false means that the encoder
// failed or that warnings count as errors, and the encode has to be aborted.
bool encode_context_process(FileEncodeContext *context, const int32_t *const channel_arrays[], uint32_t samples) {
  if (context->replay_gain) {
    if (!grabbag__replaygain_add_samples(channel_arrays, context->channels == 2, context->bits_per_sample, samples)) {
      print_at_level(stderr, 1, "%s: WARNING, error while calculating ReplayGain\n", context->input_basename);
      if (warning_is_fatal(context)) return false;
    }
  }
  return VELL__stream_encoder_process(context->encoder, channel_arrays, samples);
}

// Releases the context on success and failure alike and returns 0 or 1. The encoder finishes
// first, then the output is closed, and only then is the result judged. For the two sector
// alignment counts a negative value means that there is nothing to say, while 0 is still reported.
int encode_context_finish(FileEncodeContext *context, int32_t carried_samples, int32_t appended_zero_samples,
                          ForeignMetadata *foreign_metadata) {
  bool failed = false, verify_mismatch = false, write_failed = false;
  if (context->encoder != nullptr) {
    // The state is looked at on both sides of the finish call: finishing may replace a mismatch
    // found earlier, and one in the last frame can show only afterwards.
    const VELL__StreamEncoderState before = VELL__stream_encoder_get_state(context->encoder);
    failed = !VELL__stream_encoder_finish(context->encoder);
    verify_mismatch = before == VELL__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA ||
                      VELL__stream_encoder_get_state(context->encoder) == VELL__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA;
    write_failed = failed && VELL__stream_encoder_get_state(context->encoder) == VELL__STREAM_ENCODER_CLIENT_ERROR;
  }
  // The last frame and the rewritten head may still sit in the buffer: only the close tells
  // whether the stream reached the file.
  const bool close_failed = !close_encoder_output(context);
  // Saved at once, because the messages and calls below may change errno before it is printed.
  const int close_error = errno;
  if (close_failed) write_failed = true;
  // A verify mismatch is left to its own report further down. If both the encoder and the close
  // failed, the encoder's error is the one printed.
  if (failed && !verify_mismatch) {
    report_encoder_state_error(context, "ERROR during encoding");
  } else if (close_failed) {
    // Ends the progress line, which is shown only when the total is known.
    if (context->total_samples_to_encode != 0) print_at_level(stderr, 2, "\n");
    print_at_level(stderr, 1, "%s: ERROR writing output file %s: %s\n", context->input_basename, context->output_name,
                   std::strerror(close_error));
    failed = true;
  } else if (context->total_samples_to_encode != 0) {
    print_encode_stats(context);
    print_at_level(stderr, 2, "\n");
  }
  const char *base = context->input_basename;
  if (verify_mismatch) {
    report_verify_failure(context);
    failed = true;
  } else {
    if (carried_samples >= 0)
      print_at_level(stderr, 1, "%s: INFO: sector alignment causing %d samples to be carried over\n", base,
                     carried_samples);
    if (appended_zero_samples >= 0)
      print_at_level(stderr, 1, "%s: INFO: sector alignment causing %d zero samples to be appended\n", base,
                     appended_zero_samples);
  }
  // A stream cut short by a failed write is no stream: it goes, like any other failed output.
  if (write_failed && !verify_mismatch && context->output_opened && !context->output_is_stdout)
    grabbag__file_remove_if_same(context->output_name, &context->output_identity);
  // Every sample of the file has been measured: its rate is the album's from now on.
  if (!failed && context->replay_gain) album_sample_rate = context->sample_rate;
  // Comes after the close, because the file is reopened by name, and after the album rate is set:
  // a failure here fails the file, although its audio was measured in full.
  if (!failed && foreign_metadata != nullptr && !store_foreign_chunks(context, foreign_metadata)) failed = true;
  encode_context_destroy(context);
  return failed ? 1 : 0;
}

// Returns 1 in every case, so a caller can return its result directly. After a verify mismatch the
// output is kept, as the report refers to it. Otherwise it is removed only if this encode opened
// it: an encode refused earlier must not delete an existing file of that name.
int encode_context_abort(FileEncodeContext *context) {
  if (context->total_samples_to_encode != 0) print_at_level(stderr, 2, "\n");
  if (context->encoder != nullptr &&
      VELL__stream_encoder_get_state(context->encoder) == VELL__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA) {
    report_verify_failure(context);
  } else if (context->output_opened && !context->output_is_stdout) {
    // The encoder still holds the output open; let go of it before the file goes.
    if (context->encoder != nullptr) VELL__stream_encoder_delete(context->encoder);
    // Cleared so that encode_context_destroy does not delete the encoder again.
    context->encoder = nullptr;
    close_encoder_output(context);
    grabbag__file_remove_if_same(context->output_name, &context->output_identity);
  }
  encode_context_destroy(context);
  return 1;
}

// Rewrites the specification in place as an absolute sample position. After success 0 means no
// limit; other values lie above skip and at most at the input's total, so an end exactly at the
// total is accepted.
bool resolve_until_position(SamplePositionSpec *until, const char *input_basename, uint32_t sample_rate,
                            uint64_t skip, uint64_t total_input_samples) {
  position_spec_to_samples(until, sample_rate);
  // A relative 0 is how a missing --until arrives. It is settled before the length is looked at,
  // so an input of unknown length passes when no end was asked for.
  if (until->is_relative && until->spec_value.samples == 0) {
    until->is_relative = false;
    return true;
  }
  if (total_input_samples == 0) {
    print_at_level(stderr, 1, "%s: ERROR, cannot use --until when input length is unknown\n", input_basename);
    return false;
  }
  int64_t value = until->spec_value.samples;
  // A positive offset counts from the skip point, a negative one back from the end. With a skip of
  // 1000 and a total of 50000, 2000 becomes 3000 and -2000 becomes 48000.
  if (until->is_relative) {
    // Both sums are kept within the signed range: positions beyond it are past any input.
    const uint64_t base = value > 0 ? skip : total_input_samples;
    // Negated in unsigned arithmetic, because the magnitude of INT64_MIN does not fit in an
    // int64_t.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // The limits are tested by subtraction, before a sum could overflow. A sum that is too large
    // becomes INT64_MAX, and one before the start becomes -1: with a total of 50000, -60000 ends
    // as -1 and is refused just below.
    if (value > 0)
      value = magnitude > static_cast<uint64_t>(INT64_MAX) - base ? INT64_MAX : static_cast<int64_t>(base + magnitude);
    else
      value = magnitude > base ? -1 : static_cast<int64_t>(base - magnitude);
    until->is_relative = false;
    until->spec_value.samples = value;
  }
  // Must precede the comparisons below, whose casts would turn -1 into a huge position and lead to
  // the wrong message.
  if (value < 0) {
    print_at_level(stderr, 1, "%s: ERROR, --until value is before beginning of input\n", input_basename);
    return false;
  }
  // Equality is refused as well, since an end at the skip point leaves nothing to encode.
  if (static_cast<uint64_t>(value) <= skip) {
    print_at_level(stderr, 1, "%s: ERROR, --until value is before --skip point\n", input_basename);
    return false;
  }
  if (static_cast<uint64_t>(value) > total_input_samples) {
    print_at_level(stderr, 1, "%s: ERROR, --until value is after end of input\n", input_basename);
    return false;
  }
  return true;
}

// Reads the state from the encoder, so it has to be called before the encoder is deleted. The
// leading newline moves off a progress line that may still be open.
void report_encoder_state_error(const FileEncodeContext *context, const char *message) {
  const int width = static_cast<int>(std::strlen(context->input_basename) + 1);
  print_at_level(stderr, 1, "\n%s: %s\n", context->input_basename, message);
  print_at_level(stderr, 1, "%*s state = %s\n", width, "", VELL__stream_encoder_get_state_string(context->encoder));
  if (VELL__stream_encoder_get_state(context->encoder) == VELL__STREAM_ENCODER_CLIENT_ERROR)
    print_at_level(stderr, 1, "%s", kDiskFullText);
}
