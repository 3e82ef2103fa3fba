// Library and utility interfaces metavell calls that are not part of the build yet. Each is
// declared here with the signature it will have; pending.cpp holds placeholders that fail.
#ifndef METAVELL_PENDING_H
#define METAVELL_PENDING_H

#include <cstdint>
#include <cstdio>

#include "libvell/metadata.h"

// ---- ReplayGain measuring and tagging ---------------------------------------------------------

bool grabbag__replaygain_rate_is_supported(uint32_t sample_rate);
bool grabbag__replaygain_begin(uint32_t sample_rate);
void grabbag__replaygain_album_result(float *gain, float *peak);
const char *grabbag__replaygain_measure_file(const char *filename, float *title_gain,
                                             float *title_peak);
const char *grabbag__replaygain_tag_file(const char *filename, float album_gain, float album_peak,
                                         float title_gain, float title_peak,
                                         bool preserve_file_stats);

#endif
