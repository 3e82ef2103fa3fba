// The stream decoder's internal state, shared by the files that implement its concerns: the
// object and process calls, metadata reading, frame decoding and seeking.
#ifndef LIBVELL_STREAM_DECODER_PRIVATE_H
#define LIBVELL_STREAM_DECODER_PRIVATE_H

#include <cstdint>
#include <cstdio>

#include "alloc.h"
#include "bitreader.h"
#include "libvell/format.h"
#include "libvell/stream_decoder.h"
#include "md5.h"

typedef void (*VELL__LpcReconstructFunction)(const int32_t residual[], int n,
                                             const int32_t qlp_coeff[], uint32_t order, int shift,
                                             int32_t *data);
typedef bool (*VELL__RiceBlockReadFunction)(VELL__BitReader *br, int32_t vals[], uint32_t count,
                                            uint32_t parameter);

// What the getters report: the state and the values of the last frame decoded.
struct VELL__StreamDecoderSettings {
  VELL__StreamDecoderState state;
  uint32_t channels;
  VELL__ChannelAssignment channel_assignment;
  uint32_t bits_per_sample;
  uint32_t sample_rate;
  uint32_t blocksize;
  bool md5_checking;
};

struct VELL__StreamDecoderWork {
  VELL__StreamDecoderReadCallback read_callback;
  VELL__StreamDecoderSeekCallback seek_callback;
  VELL__StreamDecoderTellCallback tell_callback;
  VELL__StreamDecoderLengthCallback length_callback;
  VELL__StreamDecoderEofCallback eof_callback;
  VELL__StreamDecoderWriteCallback write_callback;
  VELL__StreamDecoderMetadataCallback metadata_callback;
  VELL__StreamDecoderErrorCallback error_callback;

  VELL__LpcReconstructFunction lpc_reconstruct_32;
  VELL__LpcReconstructFunction lpc_reconstruct_64;
  VELL__LpcReconstructFunction lpc_reconstruct_32_16bit;
  VELL__LpcReconstructFunction lpc_reconstruct_32_order8;
  VELL__RiceBlockReadFunction read_rice_block;

  void *client_data;
  FILE *file;
  VELL__BitReader *input;

  int32_t *output[VELL__MAX_CHANNELS];    // each past 4 leading zero values
  int32_t *residual[VELL__MAX_CHANNELS];  // aligned pointers
  VELL__RicePartitionTable partitions[VELL__MAX_CHANNELS];
  uint32_t output_capacity;
  uint32_t output_channels;

  uint32_t fixed_blocksize;
  uint32_t next_fixed_blocksize;
  // While no fixed block size is known: the number and block size of a frame-numbered frame
  // already read (has_numbered_frame), and those of the frame being read, kept when it counts.
  bool has_numbered_frame;
  uint32_t numbered_frame;
  uint32_t numbered_frame_blocksize;
  bool header_is_numbered;
  uint32_t header_frame_number;
  uint64_t samples_decoded;

  bool has_stream_info;
  bool has_seek_table;
  VELL__MetadataObject stream_info;
  VELL__MetadataObject seek_table;

  bool metadata_filter[128];
  uint8_t *metadata_filter_ids;  // 4 bytes per id
  uint32_t metadata_filter_ids_count;
  uint32_t metadata_filter_ids_capacity;

  VELL__Frame frame;
  bool cached;  // lookahead holds a byte not yet consumed
  VELL__processor_info cpu_info;
  uint8_t header_warmup[2];  // the two frame sync bytes
  uint8_t lookahead;

  int32_t *residual_unaligned[VELL__MAX_CHANNELS];
  bool do_md5_checking;
  bool internal_reset_hack;  // the reset inside init does not rewind
  bool is_seeking;
  VELL__MD5Context md5_context;
  uint8_t computed_md5sum[16];

  VELL__Frame last_frame;  // the frame seen last while seeking
  uint64_t first_frame_offset;
  uint64_t target_sample;
  uint32_t unparseable_frame_count;
  uint32_t empty_reads;  // consecutive reads that brought nothing
  bool seek_failed;      // the process calls refuse until flush or reset
};

struct VELL__StreamDecoder {
  VELL__StreamDecoderSettings *settings;
  VELL__StreamDecoderWork *work;
};

// The bit reader's input function: calls the read callback, sets END_OF_STREAM or ABORTED
// when it fails.
bool VELL__decoder_read_input(uint8_t buffer[], size_t *bytes, void *client_data);
// Reports stream damage: to the error callback, or, while seeking, by counting unparseable
// frames.
void VELL__decoder_report_error(VELL__StreamDecoder *decoder,
                                VELL__StreamDecoderErrorStatus status);
// The cached look-ahead byte, else the next input byte.
bool VELL__decoder_take_byte(VELL__StreamDecoder *decoder, uint8_t *byte);

// State SEARCH_FOR_METADATA: finds the stream marker (or a leading frame sync).
bool VELL__decoder_find_metadata(VELL__StreamDecoder *decoder);
// State READ_METADATA: reads, keeps and delivers one metadata block.
bool VELL__decoder_read_metadata(VELL__StreamDecoder *decoder);
// Frees the kept seek points.
void VELL__decoder_free_seek_table(VELL__StreamDecoder *decoder);

// After a 0xFF byte: reads the next one; a sync code sets READ_FRAME and *found, a second 0xFF
// is kept as the look-ahead byte.
bool VELL__decoder_complete_sync(VELL__StreamDecoder *decoder, bool *found);
// State SEARCH_FOR_FRAME_SYNC: finds the next frame sync code.
bool VELL__decoder_frame_sync(VELL__StreamDecoder *decoder);
// State READ_FRAME: reads one frame; with full_decode its samples are restored and delivered.
bool VELL__decoder_read_frame(VELL__StreamDecoder *decoder, bool *got_a_frame, bool full_decode);
// Frees the per-channel sample and residual buffers.
void VELL__decoder_free_buffers(VELL__StreamDecoder *decoder);

#endif
