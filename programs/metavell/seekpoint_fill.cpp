// Filling seek points by decoding the file: each requested sample number moves to the first
// sample of the frame that holds it, and the point records that frame's offset and size.
#include <cstdio>

#include "libvell/stream_decoder.h"
#include "operations.h"

namespace {

// Decodes a file from start to end to give the points of a seek table real positions.
// fill_seekpoints_by_decoding runs the decoder, and this state, passed as client data, links it to
// the two callbacks. The write callback advances through the table together with the audio, so the
// points must be in ascending order of sample number on entry. The error callback records a
// decoding error, which makes later writes abort and the fill return false.
struct SeekpointFillState {
  VELL__SeekTable *seek_table;
  uint64_t samples_written;
  uint64_t audio_offset;
  uint64_t last_offset;
  uint32_t first_seekpoint_to_check;
  bool error_occurred;
  VELL__StreamDecoderErrorStatus error_status;
};

// Handles one frame, ignoring the decoded samples. For example, with first 4096 and blocksize 4096
// the frame covers samples 4096 to 8191, so a point asking for 5000 becomes 4096. If audio_offset
// is 8000 and last_offset 20000, its stream offset is 12000.
VELL__StreamDecoderWriteStatus seekpoint_write_callback(const VELL__StreamDecoder *decoder,
                                                        const VELL__Frame *frame,
                                                        const int32_t *const[], void *client_data) {
  auto *state = static_cast<SeekpointFillState *>(client_data);
  // Sample positions are counted from the frames delivered, so after an error the count can no
  // longer be relied on.
  if (state->error_occurred) return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  const uint32_t blocksize = frame->header.blocksize;
  const uint64_t first = state->samples_written;
  const uint64_t last = first + blocksize - 1;
  VELL__SeekTable &table = *state->seek_table;
  for (uint32_t i = state->first_seekpoint_to_check; i < table.num_points; i++) {
    const uint64_t sample = table.points[i].sample_number;
    if (sample > last) break;  // placeholders, the largest numbers, always stop here
    // Several points may fall into the same frame; each then gets identical contents, so the table
    // can hold duplicates afterwards.
    if (sample >= first) table.points[i] = {first, state->last_offset - state->audio_offset, blocksize};
    // Points passed here are not looked at again, so the whole decode goes through the table once.
    state->first_seekpoint_to_check = i + 1;
  }
  state->samples_written += blocksize;
  // Read after the points are filled: the end of this frame is the start of the next, so during a
  // call last_offset still marks where the current frame begins.
  if (!VELL__stream_decoder_get_byte_offset(decoder, &state->last_offset))
    return VELL__STREAM_DECODER_WRITE_STATUS_ABORT;
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Keeps the first error only, so the final message names the original cause and not one that
// followed from it.
void seekpoint_error_callback(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus status,
                              void *client_data) {
  auto *state = static_cast<SeekpointFillState *>(client_data);
  if (state->error_occurred) return;
  state->error_occurred = true;
  state->error_status = status;
}

}  // namespace

bool fill_seekpoints_by_decoding(const char *file_name, VELL__MetadataObject *block,
                                 bool *changed) {
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  if (decoder == nullptr) {
    std::fprintf(stderr, "%s: ERROR (--add-seekpoint) creating the decoder instance\n", file_name);
    return false;
  }
  VELL__stream_decoder_set_md5_checking(decoder, false);
  VELL__stream_decoder_set_metadata_ignore_all(decoder);

  SeekpointFillState state{};
  state.seek_table = &block->data.seek_table;
  bool ok = true;
  if (VELL__stream_decoder_init_file(decoder, file_name, seekpoint_write_callback, nullptr,
                                     seekpoint_error_callback,
                                     &state) != VELL__STREAM_DECODER_INIT_STATUS_OK) {
    std::fprintf(stderr, "%s: ERROR (--add-seekpoint) initializing the decoder instance (%s)\n",
                 file_name, VELL__stream_decoder_get_state_string(decoder));
    ok = false;
  }
  if (ok && !VELL__stream_decoder_process_until_end_of_metadata(decoder)) {
    std::fprintf(stderr, "%s: ERROR (--add-seekpoint) decoding file (%s)\n", file_name,
                 VELL__stream_decoder_get_state_string(decoder));
    ok = false;
  }
  // Offsets in a seek table count from the first audio frame, so the position right after the
  // metadata is taken as the base.
  if (ok && !VELL__stream_decoder_get_byte_offset(decoder, &state.audio_offset)) {
    std::fprintf(stderr, "%s: ERROR (--add-seekpoint) decoding file\n", file_name);
    ok = false;
  }
  // Must be set before any audio is decoded; it gives the first frame the offset 0.
  state.last_offset = state.audio_offset;
  if (ok && !VELL__stream_decoder_process_until_end_of_stream(decoder)) {
    std::fprintf(stderr, "%s: ERROR (--add-seekpoint) decoding file (%s)\n", file_name,
                 VELL__stream_decoder_get_state_string(decoder));
    ok = false;
  }
  // Decoding can reach the end of the stream although an error was reported on the way, so the
  // recorded flag is checked separately.
  if (ok && state.error_occurred) {
    std::fprintf(stderr, "%s: ERROR (--add-seekpoint) decoding file (%u:%s)\n", file_name,
                 static_cast<unsigned>(state.error_status),
                 VELL__StreamDecoderErrorStatusNames[state.error_status]);
    ok = false;
  }
  // Points the audio never reached hold no position; left as they are they would send a
  // player to the first frame. They become placeholders, which the sort moves to the end.
  VELL__SeekTable &table = block->data.seek_table;
  for (uint32_t i = state.first_seekpoint_to_check; i < table.num_points; i++)
    table.points[i] = {VELL__SEEKPOINT_PLACEHOLDER, 0, 0};
  *changed = true;
  VELL__stream_decoder_delete(decoder);
  return ok;
}
