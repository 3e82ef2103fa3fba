// The grabbag utility library: file utilities, cue sheet text, picture and seek table
// specifications.
#ifndef GRABBAG_GRABBAG_H
#define GRABBAG_GRABBAG_H

#include "grabbag/cuesheet.h"
#include "grabbag/file.h"
#include "grabbag/picture.h"
#include "grabbag/seektable.h"

#endif
