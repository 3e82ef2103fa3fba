#!/usr/bin/env bash
# cuesheet_selfcheck: both passes succeed and the two written sheets are identical; parse and
# legality failures exit 1 with their report; usage and open errors exit 255.
set -u
bin=$1/bin/cuesheet_selfcheck
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

cat >cd.cue <<'CUE'
CATALOG 1234567890123
FILE "album.wav" WAVE
  TRACK 01 AUDIO
    ISRC AB-CDE-12-34567
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    FLAGS DCP PRE
    INDEX 00 03:10:40
    INDEX 01 03:12:00
  TRACK 03 MODE1/2352
    INDEX 01 07:00:74
CUE
"$bin" cd.cue 44100000 cdda || fail "CD-DA sheet: exit $?"
cmp -s cd.cue.1 cd.cue.2 || fail "CD-DA .1 and .2 differ"
grep -q '^    INDEX 01 07:00:74$' cd.cue.1 || fail "MM:SS:FF not kept: $(cat cd.cue.1)"
grep -q '^REM VELL__lead-out 170 44100000$' cd.cue.1 || fail "lead-out line: $(cat cd.cue.1)"

printf 'TRACK 5 AUDIO\nINDEX 1 12345\nTRACK 9 AUDIO\nINDEX 0 20000\nINDEX 1 20001' >plain.cue
"$bin" plain.cue 30000 || fail "non-CD sheet: exit $?"
cmp -s plain.cue.1 plain.cue.2 || fail "non-CD .1 and .2 differ"

# Standard input: the outputs are named after "-".
"$bin" - 30000 <plain.cue || fail "stdin: exit $?"
cmp -s ./-.1 plain.cue.1 || fail "stdin output differs"
[ -f ./-.2 ] || fail "stdin .2 missing"

printf 'FILE "x.wav" WAVE\nREM nothing\n' >none.cue
out=$("$bin" none.cue 100); rc=$?
[ $rc -eq 1 ] || fail "no TRACK: exit $rc"
[ "$out" = 'pass1: parse error, line 2: "there must be at least one TRACK command"' ] || fail "no TRACK: $out"

# Parses without the CD-DA rules but is not a legal CD-DA sheet... and legal without them.
printf 'TRACK 01 AUDIO\nINDEX 01 00:00:00\n' >odd.cue
out=$("$bin" odd.cue 1000 cdda); rc=$?
[ $rc -eq 1 ] || fail "illegal CD-DA lead-out: exit $rc"
[ "$out" = 'pass1: illegal cuesheet: "CD-DA cue sheet lead-out offset must be evenly divisible by 588 samples"' ] ||
  fail "illegal CD-DA report: $out"

for args in "" "cd.cue" "cd.cue 1 CDDA" "cd.cue 1 cdda extra"; do
  # shellcheck disable=SC2086
  "$bin" $args >out.txt 2>err.txt; rc=$?
  [ $rc -eq 255 ] || fail "usage '$args': exit $rc"
  [ -s out.txt ] && fail "usage '$args' printed on stdout"
  grep -qx 'usage: cuesheet_selfcheck cuesheet_file lead_out_offset \[ cdda \]' err.txt || fail "usage text"
done
[ "$("$bin" -h)" = 'usage: cuesheet_selfcheck cuesheet_file lead_out_offset [ cdda ]' ] || fail "-h"

"$bin" missing.cue 1 2>err.txt; rc=$?
[ $rc -eq 255 ] || fail "missing file: exit $rc"
grep -q "^can't open file missing.cue for reading: " err.txt || fail "missing file message: $(cat err.txt)"
echo "cuesheet_selfcheck: ok"
