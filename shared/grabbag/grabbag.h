// The grabbag utility library: file utilities, cue sheet text, picture and seek table
// specifications, ReplayGain measuring and tagging.
#ifndef GRABBAG_GRABBAG_H
#define GRABBAG_GRABBAG_H

#include "grabbag/cuesheet.h"
#include "grabbag/file.h"
#include "grabbag/picture.h"
#include "grabbag/replaygain.h"
#include "grabbag/seektable.h"

#endif
