// One-call getters: one block of a file, fetched through the stream decoder (STREAMINFO, tags,
// cue sheet) or, for pictures, by choosing among all of them with a read-only simple iterator.
#include <cstdio>
#include <cstring>

#include "libvell/metadata.h"
#include "libvell/stream_decoder.h"
#include "metadata_file.h"

namespace {

// What the decoder's callbacks gather: the first block delivered, or an error.
struct Fetch {
  bool error = false;
  VELL__MetadataObject *object = nullptr;
};

VELL__StreamDecoderWriteStatus ignore_frame(const VELL__StreamDecoder *, const VELL__Frame *,
                                            const int32_t *const[], void *) {
  return VELL__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void keep_first(const VELL__StreamDecoder *, const VELL__MetadataObject *block, void *client_data) {
  auto *fetch = static_cast<Fetch *>(client_data);
  if (fetch->error || fetch->object != nullptr) return;
  fetch->object = VELL__metadata_object_clone(block);
  if (fetch->object == nullptr) fetch->error = true;
}

void note_error(const VELL__StreamDecoder *, VELL__StreamDecoderErrorStatus status,
                void *client_data) {
  if (status != VELL__STREAM_DECODER_ERROR_STATUS_LOST_SYNC) {
    static_cast<Fetch *>(client_data)->error = true;
  }
}

// A copy of the first block of type in filename's metadata, or null (none, or any failure).
VELL__MetadataObject *fetch_block(const char *filename, VELL__MetadataType type) {
  Fetch fetch;
  VELL__StreamDecoder *decoder = VELL__stream_decoder_new();
  if (decoder == nullptr) return nullptr;
  VELL__stream_decoder_set_md5_checking(decoder, false);
  VELL__stream_decoder_set_metadata_ignore_all(decoder);
  VELL__stream_decoder_set_metadata_respond(decoder, type);
  // Opened here rather than by the decoder, which would wait for a writer at a FIFO.
  FILE *file = VELL__metadata_open_regular_file(filename, false);
  bool ok = file != nullptr;
  if (ok && VELL__stream_decoder_init_FILE(decoder, file, ignore_frame, keep_first, note_error,
                                           &fetch) != VELL__STREAM_DECODER_INIT_STATUS_OK) {
    std::fclose(file);  // the decoder did not take it over
    ok = false;
  }
  ok = ok && !fetch.error;
  ok = ok && VELL__stream_decoder_process_until_end_of_metadata(decoder) && !fetch.error;
  VELL__stream_decoder_finish(decoder);
  VELL__stream_decoder_delete(decoder);
  if (!ok) {
    VELL__metadata_object_delete(fetch.object);
    return nullptr;
  }
  return fetch.object;
}

bool same_text(const void *wanted, const void *text) {
  return wanted == nullptr ||
         (text != nullptr && std::strcmp(static_cast<const char *>(wanted),
                                         static_cast<const char *>(text)) == 0);
}

}  // namespace

bool VELL__metadata_get_streaminfo(const char *filename, VELL__MetadataObject *streaminfo) {
  VELL__MetadataObject *object = fetch_block(filename, VELL__METADATA_TYPE_STREAMINFO);
  if (object == nullptr) return false;
  *streaminfo = *object;  // a STREAMINFO body owns no memory
  VELL__metadata_object_delete(object);
  return true;
}

bool VELL__metadata_get_tags(const char *filename, VELL__MetadataObject **tags) {
  *tags = fetch_block(filename, VELL__METADATA_TYPE_VORBIS_COMMENT);
  return *tags != nullptr;
}

bool VELL__metadata_get_cuesheet(const char *filename, VELL__MetadataObject **cuesheet) {
  *cuesheet = fetch_block(filename, VELL__METADATA_TYPE_CUESHEET);
  return *cuesheet != nullptr;
}

bool VELL__metadata_get_picture(const char *filename, VELL__MetadataObject **picture,
                                VELL__PictureType type, const char *mime_type,
                                const uint8_t *description, uint32_t max_width,
                                uint32_t max_height, uint32_t max_depth, uint32_t max_colors) {
  constexpr uint32_t kAnyType = 0xFFFFFFFFu;
  *picture = nullptr;
  VELL__MetadataSimpleIterator *it = VELL__metadata_simple_iterator_new();
  if (it == nullptr) return false;
  if (!VELL__metadata_simple_iterator_init(it, filename, true, true)) {
    VELL__metadata_simple_iterator_delete(it);
    return false;
  }
  uint64_t best_area = 0;
  uint32_t best_depth = 0;
  do {
    if (VELL__metadata_simple_iterator_get_block_type(it) != VELL__METADATA_TYPE_PICTURE) continue;
    VELL__MetadataObject *candidate = VELL__metadata_simple_iterator_get_block(it);
    if (candidate == nullptr) continue;  // a picture that cannot be read is passed over
    const VELL__Picture &p = candidate->data.picture;
    const uint64_t area = uint64_t{p.width} * p.height;
    const bool matches = (type == kAnyType || p.type == type) && same_text(mime_type, p.mime_type) &&
                         same_text(description, p.description) && p.width <= max_width &&
                         p.height <= max_height && p.depth <= max_depth && p.colors <= max_colors;
    if (matches && (area > best_area || (area == best_area && p.depth > best_depth))) {
      VELL__metadata_object_delete(*picture);
      *picture = candidate;
      best_area = area;
      best_depth = p.depth;
    } else {
      VELL__metadata_object_delete(candidate);
    }
  } while (VELL__metadata_simple_iterator_next(it));
  VELL__metadata_simple_iterator_delete(it);
  return *picture != nullptr;
}
