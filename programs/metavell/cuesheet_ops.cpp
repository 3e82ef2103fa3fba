// Importing a cue sheet into a new CUESHEET block and exporting the CUESHEET block as text.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_streams.h"
#include "grabbag/cuesheet.h"
#include "operations.h"
#include "utils.h"

namespace {

// On success the block in new_block belongs to the caller, who must insert it into a chain or
// delete it. On failure new_block and changed stay as they were.
bool import_cuesheet_from_file(const char *file_name, VELL__MetadataObject **new_block,
                               const char *cuesheet_name, bool *changed, uint64_t lead_out_offset,
                               bool is_cdda, char **seekpoint_spec_link) {
  FILE *input = open_import_stream(file_name, cuesheet_name);
  if (input == nullptr) return false;
  const char *error_text = nullptr;
  uint32_t last_line = 0;
  VELL__MetadataObject *block =
      grabbag__cuesheet_read(input, &error_text, &last_line, is_cdda, lead_out_offset);
  // Closed before the result is tested, so none of the error returns below has to release the
  // stream.
  close_import_stream(input);
  if (block == nullptr) {
    std::fprintf(stderr, "%s: ERROR: while parsing cuesheet \"%s\" on line %u: %s\n", file_name,
                 cuesheet_name, last_line, error_text);
    return false;
  }

  const char *violation = nullptr;
  // Breaking the general rules discards the block. Breaking the audio CD rules, checked next, only
  // costs the sheet its is_cd flag, and it is still imported. That second check is skipped when
  // the stream itself does not have the CD format.
  if (!VELL__format_cuesheet_is_legal(&block->data.cue_sheet, false, &violation)) {
    std::fprintf(stderr, "%s: ERROR parsing cuesheet \"%s\": %s\n", file_name, cuesheet_name,
                 violation);
    VELL__metadata_object_delete(block);
    return false;
  }
  if (is_cdda && !VELL__format_cuesheet_is_legal(&block->data.cue_sheet, true, &violation)) {
    std::fprintf(stderr, "%s: WARNING cuesheet \"%s\" is not audio CD compliant: %s\n", file_name,
                 cuesheet_name, violation);
    block->data.cue_sheet.is_cd = false;
  }

  // Every index point becomes a sample number for the seek point pass that runs later.
  if (seekpoint_spec_link != nullptr) {
    // A null link means that no seek points are wanted; a null string behind the link means that
    // none has been started yet.
    if (*seekpoint_spec_link == nullptr) *seekpoint_spec_link = strdup_or_die("");
    const VELL__CueSheet &sheet = block->data.cue_sheet;
    for (uint32_t t = 0; t < sheet.num_tracks; t++) {
      const VELL__CueSheetTrack &track = sheet.tracks[t];
      for (uint32_t i = 0; i < track.num_indices; i++) {
        // An index offset counts from its track, so the two are added: a track at 588000 with an
        // index at 1176 gives "589176;". A 64-bit value has at most 20 digits, so with the
        // semicolon and the terminator 22 of the 32 bytes suffice.
        char item[32];
        std::snprintf(item, sizeof item, "%" PRIu64 ";", track.offset + track.indices[i].offset);
        append_to_growing_string(seekpoint_spec_link, item);
      }
    }
  }

  *new_block = block;
  *changed = true;
  return true;
}

bool export_cuesheet_to_file(const char *file_name, const VELL__MetadataObject *cuesheet,
                             const char *export_name) {
  FILE *output = open_export_stream(file_name, export_name, false);
  if (output == nullptr) return false;
  // The added 8 covers two quotes, a space, the four letters of VELL and the terminator: a
  // 6-character name needs 14 bytes.
  const size_t reference_size = std::strlen(file_name) + 8;
  auto *reference = static_cast<char *>(std::malloc(reference_size));
  if (reference == nullptr) {
    std::fprintf(stderr, "%s: ERROR: allocating memory\n", file_name);
    if (output != stdout) std::fclose(output);
    return false;
  }
  std::snprintf(reference, reference_size, "\"%s\" VELL", file_name);
  // No result is taken from the writer; a failed write is noticed through the stream's error flag
  // in finish_export_stream, which also closes the file.
  grabbag__cuesheet_write(output, cuesheet, reference);
  std::free(reference);
  return finish_export_stream(file_name, output, export_name);
}

}  // namespace

// One walk over the chain gathers what both directions need: the sample count, whether the format
// is that of an audio CD, and the CUESHEET block, the last one if there are several. Import
// requires that none exists, export that one does. Another operation kind gives false without a
// message.
bool run_cuesheet_operation(const char *file_name, VELL__MetadataChain *chain,
                            const EditorOperation *operation, bool *changed) {
  VELL__MetadataIterator *iterator = new_chain_iterator(chain);
  const VELL__MetadataObject *cuesheet = nullptr;
  bool have_streaminfo = false;
  uint64_t total_samples = 0;
  bool is_cdda = false;
  bool result = true;
  do {
    const VELL__MetadataObject *block = VELL__metadata_iterator_get_block(iterator);
    if (block->type == VELL__METADATA_TYPE_STREAMINFO) {
      const VELL__StreamInfo &info = block->data.stream_info;
      have_streaminfo = true;
      total_samples = info.total_samples;
      if (total_samples == 0) {
        std::fprintf(stderr,
                     "%s: ERROR: VELL file must have total_samples set in STREAMINFO in order to "
                     "import/export cuesheet\n",
                     file_name);
        result = false;
        break;
      }
      // Mono counts as well as stereo. A 48000 Hz stereo stream does not, and its cue sheet is
      // then imported without the audio CD check.
      is_cdda = (info.channels == 1 || info.channels == 2) && info.bits_per_sample == 16 &&
                info.sample_rate == 44100;
    } else if (block->type == VELL__METADATA_TYPE_CUESHEET) {
      cuesheet = block;
    }
  } while (VELL__metadata_iterator_next(iterator));

  if (result && !have_streaminfo) {
    std::fprintf(stderr, "%s: ERROR: VELL stream has no STREAMINFO block\n", file_name);
    result = false;
  }

  if (result) {
    if (operation->kind == OPERATION_IMPORT_CUESHEET_FROM) {
      if (cuesheet != nullptr) {
        std::fprintf(stderr, "%s: ERROR: VELL file already has CUESHEET block\n", file_name);
        result = false;
      } else {
        VELL__MetadataObject *block = nullptr;
        result = import_cuesheet_from_file(file_name, &block, operation->payload.file.file_name,
                                           changed, total_samples, is_cdda,
                                           operation->payload.file.seekpoint_spec_link);
        // The walk ended on the last block.
        if (result && !VELL__metadata_iterator_insert_block_after(iterator, block)) {
          print_chain_status_error(chain, "%s: ERROR: adding new CUESHEET block to metadata",
                                   file_name);
          // The chain did not take the block, so it is still owned here.
          VELL__metadata_object_delete(block);
          result = false;
        }
      }
    } else if (operation->kind == OPERATION_EXPORT_CUESHEET_TO) {
      if (cuesheet == nullptr) {
        std::fprintf(stderr, "%s: ERROR: VELL file has no CUESHEET block\n", file_name);
        result = false;
      } else {
        result = export_cuesheet_to_file(file_name, cuesheet, operation->payload.file.file_name);
      }
    } else {
      result = false;
    }
  }
  VELL__metadata_iterator_delete(iterator);
  return result;
}
