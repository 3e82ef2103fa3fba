// Seek point specifications: "X;" (a placeholder), "#x;" (# evenly spaced points), "#s;" (a
// point every # seconds, fractions allowed) and "#;" (a point at sample #), in any number.
#ifndef GRABBAG_SEEKTABLE_H
#define GRABBAG_SEEKTABLE_H

#include <cstdint>

#include "libvell/format.h"

// Adds the points that spec asks for to the SEEKTABLE template, then sorts and compacts it.
// Every item ends with ';'; text after the last ';' is ignored. With only_placeholders, items
// that would give real points add nothing (placeholders are still added). "#x" and "#s" items
// need a known total (total_samples_to_encode not 0) and are ignored otherwise; a sample number
// at or past a known total, a negative or overflowing number, and a spacing of 0 add nothing.
// spec_has_real_points (may be null) is set when any item asks for real points. Malformed items
// are skipped silently. False, leaving the points added so far, when a template operation
// fails (out of memory) or an item would take the table past the points one SEEKTABLE block
// can hold (a huge count, or a length taken from a damaged header).
bool grabbag__seektable_parse_specification(const char *spec, bool only_placeholders,
                                            uint64_t total_samples_to_encode, uint32_t sample_rate,
                                            VELL__MetadataObject *seektable_template,
                                            bool *spec_has_real_points);

#endif
