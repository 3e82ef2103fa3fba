// Metadata chain: reading a stream head with a large seek table and tag list and writing it
// back in place, and a whole-stream rewrite through a temporary stream (the 8192-byte copy).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "libvell/metadata.h"
#include "support/memory_stream.h"

namespace {

const VELL__MetadataChainCallbacks kCallbacks = memory_callbacks();

// A stream: STREAMINFO, a seek table and a tag list of `count` entries each, 8 KiB of padding
// and audio_bytes of stand-in audio. Built with the chain itself from a bare head.
MemoryStream make_stream(uint32_t count, size_t audio_bytes) {
  MemoryStream bare;
  const uint8_t head[] = {'v', 'E', 'l', 'L', 0x80, 0, 0, 34};
  bare.data.assign(head, head + sizeof head);
  bare.data.resize(bare.data.size() + 34);
  bare.data[8 + 12] = 0x02;  // a plausible channel and sample size field
  bare.data.resize(bare.data.size() + audio_bytes, 0x5A);

  VELL__MetadataChain *chain = VELL__metadata_chain_new();
  VELL__metadata_chain_read_with_callbacks(chain, &bare, kCallbacks);
  VELL__MetadataIterator *it = VELL__metadata_iterator_new();
  VELL__metadata_iterator_init(it, chain);
  VELL__MetadataObject *table = VELL__metadata_object_new(VELL__METADATA_TYPE_SEEKTABLE);
  VELL__metadata_object_seekpoint_template_append_spaced_points(table, count, uint64_t{count} * 4096);
  VELL__metadata_iterator_insert_block_after(it, table);
  VELL__MetadataObject *tags = VELL__metadata_object_new(VELL__METADATA_TYPE_VORBIS_COMMENT);
  char text[32];
  for (uint32_t i = 0; i < count; i++) {
    const int length = std::snprintf(text, sizeof text, "FIELD%u=value %u", i % 50, i);
    VELL__metadata_object_vorbiscomment_append_comment(
        tags, {static_cast<uint32_t>(length), reinterpret_cast<uint8_t *>(text)}, true);
  }
  VELL__metadata_iterator_insert_block_after(it, tags);
  VELL__MetadataObject *padding = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
  padding->length = 8192;
  VELL__metadata_iterator_insert_block_after(it, padding);
  MemoryStream stream;
  VELL__metadata_chain_write_with_callbacks_and_tempfile(chain, false, &bare, kCallbacks, &stream,
                                                         kCallbacks);
  VELL__metadata_iterator_delete(it);
  VELL__metadata_chain_delete(chain);
  return stream;
}

// Stands it on the count-th block after the first; that block.
VELL__MetadataObject *block_after(VELL__MetadataIterator *it, VELL__MetadataChain *chain, int count) {
  VELL__metadata_iterator_init(it, chain);
  for (int i = 0; i < count; i++) VELL__metadata_iterator_next(it);
  return VELL__metadata_iterator_get_block(it);
}

// Read, change one tag to another of the same size, write in place.
void BM_ChainReadWriteInPlace(benchmark::State &state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  MemoryStream stream = make_stream(count, 1 << 16);
  const VELL__VorbisCommentEntry entry = {14, reinterpret_cast<uint8_t *>(const_cast<char *>("FIELD0=VALUE 0"))};
  for (auto _ : state) {
    stream.write_calls.clear();
    VELL__MetadataChain *chain = VELL__metadata_chain_new();
    VELL__metadata_chain_read_with_callbacks(chain, &stream, kCallbacks);
    VELL__MetadataIterator *it = VELL__metadata_iterator_new();
    VELL__metadata_object_vorbiscomment_set_comment(block_after(it, chain, 2), 0, entry, true);
    if (!VELL__metadata_chain_write_with_callbacks(chain, false, &stream, kCallbacks)) {
      state.SkipWithError("in-place write failed");
    }
    VELL__metadata_iterator_delete(it);
    VELL__metadata_chain_delete(chain);
  }
  state.SetItemsProcessed(state.iterations() * count * 2);
}
BENCHMARK(BM_ChainReadWriteInPlace)->Arg(100)->Arg(10000);

// Growing the metadata past its padding: the whole stream is copied to the temporary stream.
void BM_ChainRewrite(benchmark::State &state) {
  const size_t audio = static_cast<size_t>(state.range(0));
  MemoryStream stream = make_stream(100, audio);
  VELL__MetadataChain *chain = VELL__metadata_chain_new();
  VELL__metadata_chain_read_with_callbacks(chain, &stream, kCallbacks);
  VELL__MetadataIterator *it = VELL__metadata_iterator_new();
  block_after(it, chain, 3)->length = 0;  // the padding goes: a smaller stream
  MemoryStream temp;
  temp.data.reserve(stream.data.size());
  for (auto _ : state) {
    temp.data.clear();
    temp.write_calls.clear();
    temp.position = 0;
    if (!VELL__metadata_chain_write_with_callbacks_and_tempfile(chain, false, &stream, kCallbacks,
                                                                &temp, kCallbacks)) {
      state.SkipWithError("rewrite failed");
    }
    // The chain now describes the new stream; put it back as it was read.
    VELL__metadata_chain_read_with_callbacks(chain, &stream, kCallbacks);
    block_after(it, chain, 3)->length = 0;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.data.size()));
  VELL__metadata_iterator_delete(it);
  VELL__metadata_chain_delete(chain);
}
BENCHMARK(BM_ChainRewrite)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
