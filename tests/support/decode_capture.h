// Decodes a stream held in memory through the stream decoder's callbacks and records what the
// decoder delivered: samples, frame headers, metadata, error reports and the final states.
#ifndef VELL_TESTS_DECODE_CAPTURE_H
#define VELL_TESTS_DECODE_CAPTURE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "libvell/stream_decoder.h"

namespace vell_test {

// The input side: a byte buffer read in chunks of at most chunk bytes.
struct MemoryInput {
  const uint8_t *data = nullptr;
  size_t size = 0;
  size_t position = 0;
  size_t chunk = 0;  // 0: as much as the decoder asks for
  uint32_t reads = 0;
};

struct Decoded {
  std::vector<std::vector<int32_t>> samples;  // per channel, concatenated
  std::vector<VELL__FrameHeader> frames;
  std::vector<VELL__SubframeType> subframe_types;  // of every delivered frame, channel order
  std::vector<VELL__StreamDecoderErrorStatus> errors;
  std::vector<uint32_t> metadata_types;
  bool process_result = false;
  VELL__StreamDecoderState state = VELL__STREAM_DECODER_UNINITIALIZED;
  bool finish_result = false;
};

struct DecodeOptions {
  bool md5_checking = true;
  bool seekable = true;  // give seek, tell, length and eof callbacks
  size_t chunk = 0;
  // Called after new and before init (filters, settings).
  std::function<void(VELL__StreamDecoder *)> setup;
  // Called for each metadata block.
  std::function<void(const VELL__MetadataObject *)> on_metadata;
  // Drives the decoder after init; default: process_until_end_of_stream.
  std::function<bool(VELL__StreamDecoder *)> drive;
  // Write status per delivered frame (default CONTINUE).
  std::function<VELL__StreamDecoderWriteStatus(const VELL__Frame *)> on_frame;
  // Called before each read; true makes the read callback answer ABORT.
  std::function<bool(const MemoryInput &)> abort_read;
};

// The callbacks and recorder behind decode(); usable directly for custom driving.
struct Session {
  MemoryInput input;
  Decoded out;
  DecodeOptions options;
  VELL__StreamDecoder *decoder = nullptr;

  Session(const std::vector<uint8_t> &bytes, DecodeOptions opts = {});
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  VELL__StreamDecoderInitStatus init();
};

Decoded decode(const std::vector<uint8_t> &bytes, DecodeOptions options = {});

}  // namespace vell_test

#endif
