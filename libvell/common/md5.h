// MD5 (RFC 1321) of the decoded audio, with the packing of per-channel samples into the
// interleaved little-endian byte stream that is digested.
#ifndef LIBVELL_MD5_H
#define LIBVELL_MD5_H

#include <cstdint>

struct VELL__MD5Context {
  uint32_t in[16];      // the 64-byte block buffer
  uint32_t buf[4];      // chaining words
  uint32_t bytes[2];    // bytes digested so far (low, high)
  uint8_t *internal_buf;  // scratch for packing samples, owned, freed by final
  uint32_t capacity;      // scratch size in bytes
};

// Sets the chaining words, zeroes the count, forgets the scratch buffer.
void VELL__md5_init(VELL__MD5Context *context);
// Feeds count bytes to the digest.
void VELL__md5_update(VELL__MD5Context *context, const uint8_t *bytes, uint32_t count);
// Pads and finishes; writes the 16-byte digest and frees the scratch buffer.
void VELL__md5_final(uint8_t digest[16], VELL__MD5Context *context);
// Packs samples interleaved by channel, each as its low bytes_per_sample bytes least
// significant first, and digests them. False (nothing digested) when bytes_per_sample is not
// 1..4, the size overflows 32 bits or no memory is available.
bool VELL__md5_accumulate(VELL__MD5Context *context, const int32_t *const signal[],
                          uint32_t channels, uint32_t samples, uint32_t bytes_per_sample);

// The packing step alone: writes channels * samples * bytes_per_sample (1..4) bytes to out.
// Mono and stereo take word-store loops the compiler vectorises; the scalar form is the
// byte-at-a-time definition they are checked against.
void VELL__md5_pack_samples(uint8_t *out, const int32_t *const signal[], uint32_t channels,
                            uint32_t samples, uint32_t bytes_per_sample);
void VELL__md5_pack_samples_scalar(uint8_t *out, const int32_t *const signal[], uint32_t channels,
                                   uint32_t samples, uint32_t bytes_per_sample);

#endif
