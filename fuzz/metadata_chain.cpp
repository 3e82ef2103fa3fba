// Arbitrary bytes read as a stream head by the chain through callbacks over memory. A chain that
// does not read must refuse to be written; one that reads is edited (the first input byte picks
// the edit), written back in place or through a temporary stream as the chain itself decides,
// and the result must read back as the same blocks with everything outside the metadata
// untouched: a write after a successful read never changes the bytes after the metadata. A
// read succeeds only when every block lies inside the input. The same edit made by name on a
// file must give the same bytes, and a simple iterator walking that file must see the blocks
// the chain saw.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvell/metadata.h"
#include "../tests/support/memory_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

void check(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

const VELL__MetadataChainCallbacks kCallbacks = memory_callbacks();

// Where the marker and the audio begin, found without the library: the marker after an ID3v2
// tag, then headers up to the last block. Only used on streams the chain has read.
struct Layout {
  uint64_t marker = 0;
  uint64_t audio = 0;
};
Layout layout_of(const Bytes &s) {
  Layout l;
  if (s.size() >= 10 && std::memcmp(s.data(), "ID3", 3) == 0) {
    l.marker = 10 + (uint64_t{s[6]} << 21 | uint64_t{s[7]} << 14 | uint64_t{s[8]} << 7 | s[9]);
  }
  uint64_t at = l.marker + 4;
  for (;;) {
    check(at + 4 <= s.size(), "a header the chain read lies inside the stream");
    const bool last = (s[at] & 0x80) != 0;
    at += 4 + (uint64_t{s[at + 1]} << 16 | uint64_t{s[at + 2]} << 8 | s[at + 3]);
    if (last) break;
  }
  l.audio = at;
  return l;
}

// Bytes from..to of s (both within it).
Bytes slice(const Bytes &s, uint64_t from, uint64_t to) {
  check(from <= to && to <= s.size(), "a slice lies inside the stream");
  return Bytes(s.begin() + static_cast<std::ptrdiff_t>(from),
               s.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<VELL__MetadataObject *> blocks_of(VELL__MetadataChain *chain) {
  std::vector<VELL__MetadataObject *> blocks;
  VELL__MetadataIterator *it = VELL__metadata_iterator_new();
  check(it != nullptr, "iterator");
  VELL__metadata_iterator_init(it, chain);
  do {
    blocks.push_back(VELL__metadata_iterator_get_block(it));
  } while (VELL__metadata_iterator_next(it));
  VELL__metadata_iterator_delete(it);
  return blocks;
}

void expect_same_blocks(VELL__MetadataChain *a, VELL__MetadataChain *b) {
  const std::vector<VELL__MetadataObject *> x = blocks_of(a), y = blocks_of(b);
  check(x.size() == y.size(), "block counts match");
  for (size_t i = 0; i < x.size(); i++) check(VELL__metadata_object_is_equal(x[i], y[i]), "blocks match");
}

// The edit picked by op, made through a chain iterator.
void edit(VELL__MetadataChain *chain, uint8_t op) {
  VELL__MetadataIterator *it = VELL__metadata_iterator_new();
  check(it != nullptr, "iterator");
  VELL__metadata_iterator_init(it, chain);
  for (unsigned steps = op >> 5; steps > 0 && VELL__metadata_iterator_next(it); steps--) {
  }
  VELL__MetadataObject *current = VELL__metadata_iterator_get_block(it);
  switch (op & 7) {
    case 0:
      break;
    case 1:
      VELL__metadata_chain_sort_padding(chain);
      break;
    case 2:
      VELL__metadata_chain_merge_padding(chain);
      break;
    case 3:
      VELL__metadata_iterator_delete_block(it, (op & 16) != 0);
      break;
    case 4: {
      VELL__MetadataObject *padding = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
      check(padding != nullptr, "padding");
      padding->length = op;
      if (!VELL__metadata_iterator_insert_block_after(it, padding)) VELL__metadata_object_delete(padding);
      break;
    }
    case 5:
      if (current->type == VELL__METADATA_TYPE_VORBIS_COMMENT) {
        VELL__metadata_object_vorbiscomment_append_comment(current, {5, (uint8_t *)"A=xyz"}, true);
      } else if (current->type == VELL__METADATA_TYPE_PADDING) {
        current->length = current->length / 2;
      }
      break;
    case 6:
      if (current->type == VELL__METADATA_TYPE_VORBIS_COMMENT && current->data.vorbis_comment.num_comments > 0) {
        VELL__metadata_object_vorbiscomment_delete_comment(current, 0);
      } else if (current->type == VELL__METADATA_TYPE_PICTURE) {
        VELL__metadata_object_picture_set_description(current, (uint8_t *)"a description", true);
      }
      break;
    case 7: {
      VELL__MetadataObject *copy = VELL__metadata_object_clone(current);
      check(copy != nullptr || current->type == VELL__METADATA_TYPE_APPLICATION, "clone");
      if (copy != nullptr && !VELL__metadata_iterator_set_block(it, copy)) VELL__metadata_object_delete(copy);
      break;
    }
  }
  VELL__metadata_iterator_delete(it);
}

const std::string &scratch_dir() {
  static const std::string dir = [] {
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    pattern += "/vell-fuzz-chain-XXXXXX";
    check(mkdtemp(pattern.data()) != nullptr, "scratch directory");
    return pattern;
  }();
  static const bool removed_at_exit = std::atexit([] { rmdir(scratch_dir().c_str()); }) == 0;
  (void)removed_at_exit;
  return dir;
}

void write_whole(const std::string &name, const Bytes &bytes) {
  FILE *f = std::fopen(name.c_str(), "wb");
  check(f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() &&
            std::fclose(f) == 0,
        "write input file");
}

Bytes read_whole(const std::string &name) {
  Bytes out;
  FILE *f = std::fopen(name.c_str(), "rb");
  check(f != nullptr, "open result");
  uint8_t buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

// The same edit by name must produce the same file; a simple iterator must read what the chain
// read.
void by_name(const Bytes &input, uint8_t op, bool use_padding, VELL__MetadataChain *reference,
             const Bytes &expected) {
  const std::string name = scratch_dir() + "/stream.vell";
  write_whole(name, input);

  VELL__MetadataSimpleIterator *walk = VELL__metadata_simple_iterator_new();
  check(walk != nullptr, "simple iterator");
  check(VELL__metadata_simple_iterator_init(walk, name.c_str(), true, false), "simple iterator reads");
  VELL__MetadataChain *chain = VELL__metadata_chain_new();
  check(chain != nullptr && VELL__metadata_chain_read(chain, name.c_str()), "chain reads by name");
  for (VELL__MetadataObject *block : blocks_of(chain)) {
    VELL__MetadataObject *seen = VELL__metadata_simple_iterator_get_block(walk);
    check(seen != nullptr, "simple iterator reads every block");
    check(VELL__metadata_object_is_equal(seen, block), "simple iterator sees the chain's blocks");
    VELL__metadata_object_delete(seen);
    check(VELL__metadata_simple_iterator_next(walk) == !block->is_last, "same number of blocks");
  }
  VELL__metadata_simple_iterator_delete(walk);

  edit(chain, op);
  check(VELL__metadata_chain_write(chain, use_padding, false), "write by name");
  expect_same_blocks(chain, reference);
  check(read_whole(name) == expected, "by name and through callbacks agree");
  VELL__metadata_chain_delete(chain);
  unlink(name.c_str());
}

// A change made with the simple iterator straight on a copy of the file (pick chooses the
// block and the change): whatever it does, the file must still read, with the tag, the marker
// and the audio as they were.
void simple_iterator_change(const Bytes &input, uint8_t pick, const Layout &before) {
  const std::string name = scratch_dir() + "/simple.vell";
  write_whole(name, input);
  VELL__MetadataSimpleIterator *it = VELL__metadata_simple_iterator_new();
  check(it != nullptr && VELL__metadata_simple_iterator_init(it, name.c_str(), false, false),
        "simple iterator opens what the chain read");
  for (unsigned steps = pick & 7; steps > 0 && VELL__metadata_simple_iterator_next(it); steps--) {
  }
  const bool use_padding = (pick & 8) != 0;
  VELL__MetadataObject *block = nullptr;
  switch ((pick >> 4) & 3) {
    case 0:  // the block rewritten, some bytes longer or shorter where its type allows
      block = VELL__metadata_simple_iterator_get_block(it);
      check(block != nullptr, "simple iterator reads the block");
      if (block->type == VELL__METADATA_TYPE_PADDING) {
        block->length = (block->length + (pick >> 6) * 7) % 40;
      } else if (block->type == VELL__METADATA_TYPE_VORBIS_COMMENT) {
        VELL__metadata_object_vorbiscomment_append_comment(block, {4, (uint8_t *)"B=12"}, true);
      } else if (block->type == VELL__METADATA_TYPE_APPLICATION && block->length > 4 + (pick >> 6)) {
        block->length -= pick >> 6;
      }
      VELL__metadata_simple_iterator_set_block(it, block, use_padding);
      break;
    case 1:
      block = VELL__metadata_object_new(VELL__METADATA_TYPE_PADDING);
      check(block != nullptr, "padding");
      block->length = pick >> 6;
      VELL__metadata_simple_iterator_insert_block_after(it, block, use_padding);
      break;
    case 2:
      VELL__metadata_simple_iterator_delete_block(it, use_padding);
      break;
    default:
      while (VELL__metadata_simple_iterator_next(it)) {
      }
      while (VELL__metadata_simple_iterator_prev(it)) {
      }
      break;
  }
  VELL__metadata_object_delete(block);
  VELL__metadata_simple_iterator_delete(it);

  const Bytes result = read_whole(name);
  VELL__MetadataChain *chain = VELL__metadata_chain_new();
  check(chain != nullptr && VELL__metadata_chain_read(chain, name.c_str()),
        "the file still reads after a simple iterator change");
  VELL__metadata_chain_delete(chain);
  const Layout after = layout_of(result);
  check(slice(result, 0, after.marker + 4) == slice(input, 0, before.marker + 4),
        "tag and marker kept by the simple iterator");
  check(slice(result, after.audio, result.size()) == slice(input, before.audio, input.size()),
        "audio kept by the simple iterator");
  unlink(name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const uint8_t op = data[0];
  const bool use_padding = (op & 8) != 0;
  const Bytes input(data + 1, data + size);
  MemoryStream stream{input};

  VELL__MetadataChain *chain = VELL__metadata_chain_new();
  check(chain != nullptr, "chain");
  if (!VELL__metadata_chain_read_with_callbacks(chain, &stream, kCallbacks)) {
    // A chain that did not read is never written.
    MemoryStream temp;
    check(!VELL__metadata_chain_write_with_callbacks(chain, use_padding, &stream, kCallbacks),
          "failed read refuses an in-place write");
    check(!VELL__metadata_chain_write_with_callbacks_and_tempfile(chain, use_padding, &stream,
                                                                  kCallbacks, &temp, kCallbacks),
          "failed read refuses a rewrite");
    check(stream.data == input && temp.data.empty(), "nothing written after a failed read");
    VELL__metadata_chain_delete(chain);
    return 0;
  }
  const Layout before = layout_of(input);
  check(before.audio <= input.size(), "a chain that reads claims no bytes past the end");

  edit(chain, op);
  MemoryStream result;
  const bool rewrite = VELL__metadata_chain_check_if_tempfile_needed(chain, use_padding);
  if (rewrite) {
    check(!VELL__metadata_chain_write_with_callbacks(chain, use_padding, &stream, kCallbacks),
          "in-place write refused when a rewrite is needed");
    check(VELL__metadata_chain_write_with_callbacks_and_tempfile(chain, use_padding, &stream,
                                                                 kCallbacks, &result, kCallbacks),
          "rewrite");
    check(stream.data == input, "a rewrite leaves the input alone");
  } else {
    MemoryStream unused;
    check(!VELL__metadata_chain_write_with_callbacks_and_tempfile(chain, use_padding, &stream,
                                                                  kCallbacks, &unused, kCallbacks),
          "rewrite refused when the write fits in place");
    check(VELL__metadata_chain_write_with_callbacks(chain, use_padding, &stream, kCallbacks),
          "in-place write");
    result.data = stream.data;
    check(result.data.size() == input.size() &&
              slice(result.data, before.audio, result.data.size()) ==
                  slice(input, before.audio, input.size()),
          "an in-place write stays inside the metadata");
  }

  // The result reads back as the chain that wrote it, with the tag, marker and audio intact.
  MemoryStream reread{result.data};
  VELL__MetadataChain *back = VELL__metadata_chain_new();
  check(back != nullptr && VELL__metadata_chain_read_with_callbacks(back, &reread, kCallbacks),
        "the result reads back");
  expect_same_blocks(chain, back);
  const Layout after = layout_of(result.data);
  check(slice(result.data, 0, after.marker + 4) == slice(input, 0, before.marker + 4),
        "tag and marker kept");
  check(slice(result.data, after.audio, result.data.size()) ==
            slice(input, before.audio, input.size()),
        "the bytes after the metadata kept");
  // Written again unchanged, it stays the same.
  check(!VELL__metadata_chain_check_if_tempfile_needed(back, false), "a chain read back fits in place");

  by_name(input, op, use_padding, chain, result.data);
  simple_iterator_change(input, input.back(), before);
  VELL__metadata_chain_delete(back);
  VELL__metadata_chain_delete(chain);
  return 0;
}
