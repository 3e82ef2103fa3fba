// The shorthand mode: every operation in command-line order on one chain per file, the file
// written once at the end, then the album ReplayGain pass over all files.
#include <cstdio>

#include "operations.h"
#include "utils.h"

// Succeeds only when every file and every album pass succeeds; with no files it returns true
// without doing anything. The album pass relies on the files the first loop has written, so a
// failure on any file skips it altogether.
bool run_shorthand_operations(const EditorOptions *options) {
  bool result = true;
  // The call stands left of the && so that a failed file does not keep the later ones from being
  // processed. With three files of which the second fails, result goes true, false, false, yet the
  // third still gets its operations.
  for (uint32_t i = 0; i < options->num_files; i++)
    result = run_shorthand_operations_on_file(options->files[i], options) && result;

  // Each --add-replay-gain runs the album pass once more; the run fails when any pass fails.
  if (result && options->num_files != 0) {
    for (uint32_t i = 0; result && i < options->num_operations; i++)
      if (options->operations[i].kind == OPERATION_ADD_REPLAY_GAIN)
        result = run_album_replay_gain(options->files, options->num_files,
                                       options->preserve_modtime);
  }
  return result;
}

// Edits the chain in memory and writes it back only when every operation succeeded and at least
// one set changed. A failed operation therefore drops the earlier edits to this file, though lines
// already printed stay printed.
bool run_shorthand_operations_on_file(const char *file_name, const EditorOptions *options) {
  bool result = true;
  bool changed = false;
  // A copy for this file: the first loop may switch it off, and options is shared with the files
  // that follow.
  bool use_padding = options->use_padding;
  const bool with_filename = options->with_filename == 1;

  VELL__MetadataChain *chain = VELL__metadata_chain_new();
  if (chain == nullptr) editor_fatal_error("out of memory allocating chain");
  if (!VELL__metadata_chain_read(chain, file_name)) {
    print_chain_status_error(chain, "%s: ERROR: reading metadata", file_name);
    VELL__metadata_chain_delete(chain);
    return false;
  }

  // Seek points come last so that they see every other change, including the index points a
  // cue sheet import adds to their specification.
  for (uint32_t i = 0; i < options->num_operations && result; i++) {
    const EditorOperation *operation = &options->operations[i];
    // Skipped here and picked up by the second loop: --add-seekpoint=10x --set-tag=A=B sets the
    // tag first.
    if (operation->kind == OPERATION_ADD_SEEKPOINT) continue;
    result = run_shorthand_operation(file_name, with_filename, chain, operation, &changed,
                                     options->utf8_convert) &&
             result;
    // Once padding is asked for, the chain is neither sorted nor written with use_padding, which
    // could otherwise merge the new block with other padding or use it up to absorb a size change.
    if (operation->kind == OPERATION_ADD_PADDING) use_padding = false;
  }
  for (uint32_t i = 0; i < options->num_operations && result; i++) {
    const EditorOperation *operation = &options->operations[i];
    if (operation->kind != OPERATION_ADD_SEEKPOINT) continue;
    result = run_shorthand_operation(file_name, with_filename, chain, operation, &changed,
                                     options->utf8_convert) &&
             result;
  }

  if (result && changed) {
    if (use_padding) VELL__metadata_chain_sort_padding(chain);
    result = VELL__metadata_chain_write(chain, use_padding, options->preserve_modtime);
    if (!result) print_chain_status_error(chain, "%s: ERROR: writing VELL file", file_name);
  }

  VELL__metadata_chain_delete(chain);
  return result;
}

bool run_shorthand_operation(const char *file_name, bool with_filename, VELL__MetadataChain *chain,
                             const EditorOperation *operation, bool *changed, bool utf8_convert) {
  switch (operation->kind) {
    case OPERATION_SHOW_MD5SUM:
    case OPERATION_SHOW_MIN_BLOCKSIZE:
    case OPERATION_SHOW_MAX_BLOCKSIZE:
    case OPERATION_SHOW_MIN_FRAMESIZE:
    case OPERATION_SHOW_MAX_FRAMESIZE:
    case OPERATION_SHOW_SAMPLE_RATE:
    case OPERATION_SHOW_CHANNELS:
    case OPERATION_SHOW_BPS:
    case OPERATION_SHOW_TOTAL_SAMPLES:
    case OPERATION_SET_MD5SUM:
    case OPERATION_SET_MIN_BLOCKSIZE:
    case OPERATION_SET_MAX_BLOCKSIZE:
    case OPERATION_SET_MIN_FRAMESIZE:
    case OPERATION_SET_MAX_FRAMESIZE:
    case OPERATION_SET_SAMPLE_RATE:
    case OPERATION_SET_CHANNELS:
    case OPERATION_SET_BPS:
    case OPERATION_SET_TOTAL_SAMPLES:
      return run_streaminfo_operation(file_name, with_filename, chain, operation, changed);
    case OPERATION_SHOW_VENDOR_TAG:
    case OPERATION_SHOW_TAG:
    case OPERATION_REMOVE_ALL_TAGS:
    case OPERATION_REMOVE_TAG:
    case OPERATION_REMOVE_FIRST_TAG:
    case OPERATION_SET_TAG:
    case OPERATION_IMPORT_TAGS_FROM:
    case OPERATION_EXPORT_TAGS_TO:
      // run_tag_operation takes raw, the opposite sense of utf8_convert, hence the negation.
      return run_tag_operation(file_name, with_filename, chain, operation, changed, !utf8_convert);
    case OPERATION_IMPORT_CUESHEET_FROM:
    case OPERATION_EXPORT_CUESHEET_TO:
      return run_cuesheet_operation(file_name, chain, operation, changed);
    case OPERATION_IMPORT_PICTURE_FROM:
    case OPERATION_EXPORT_PICTURE_TO:
      return run_picture_operation(file_name, chain, operation, changed);
    case OPERATION_ADD_SEEKPOINT:
      return add_seekpoints(file_name, chain, operation->payload.specification, changed);
    // Leaves *changed alone, so a run with nothing but --add-replay-gain does not write the file
    // at this stage; run_shorthand_operations starts the real work later.
    case OPERATION_ADD_REPLAY_GAIN:
      return true;  // measured and tagged after all files are written
    case OPERATION_ADD_PADDING:
      return append_padding_block(file_name, chain, operation->payload.padding_length, changed);
    // An unlisted kind fails the file without a message, so a new operation needs a case here as
    // well as in the function that handles it.
    default:
      return false;
  }
}
