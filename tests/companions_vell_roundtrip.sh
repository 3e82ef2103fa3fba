#!/usr/bin/env bash
# Every WAVE, AIFF and raw reference file of stream_generator through `vell` and `vell -d`: the
# decoded file must equal the original byte for byte; only the two WAVE files with extra chunks,
# which the decoder writes back in canonical form, are compared by their audio alone.
# Skipped (exit 0 with a SKIP line) while vell is missing or cannot encode or decode yet.
set -u
. "$2/tests/support/script_test.sh" "$1"

vell=$bin/vell

if [ ! -x "$vell" ]; then
  echo "SKIP: vell cannot encode yet (no $vell)"
  exit 0
fi

# A probe: two stereo 16-bit frames.
printf 'RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00data\x08\x00\x00\x00\x01\x00\xff\xff\x00\x80\xff\x7f' >probe.wav
"$vell" -s -f -o probe.vell probe.wav >probe.log 2>&1
if grep -q "not built yet" probe.log; then
  echo "SKIP: vell cannot encode yet"
  exit 0
fi
"$vell" -d -s -f -o probe.out.wav probe.vell >probe.log 2>&1
if grep -q "not built yet" probe.log; then
  echo "SKIP: vell cannot decode yet"
  exit 0
fi

mkdir ref
(cd ref && "$bin/stream_generator") || { echo "FAIL: stream_generator"; exit 1; }

# The audio bytes of a RIFF file: the body of its "data" chunk.
wave_data() {
  local f=$1 at=12 id size
  local total
  total=$(stat -c %s "$f")
  while [ $((at + 8)) -le "$total" ]; do
    id=$(dd if="$f" bs=1 skip=$at count=4 status=none)
    size=$(od -An -tu4 -j $((at + 4)) -N 4 "$f" | tr -d ' ')
    if [ "$id" = data ]; then
      dd if="$f" bs=1 skip=$((at + 8)) count="$size" status=none
      return
    fi
    at=$((at + 8 + size + size % 2))
  done
}

# group name: a directory of inputs (linked from ref/) encoded and decoded in one run each.
# roundtrip group "encode options" "decode options" decoded-extension files...
roundtrip() {
  local group=$1 enc_opts=$2 dec_opts=$3 ext=$4
  shift 4
  mkdir -p "src/$group" "dec/$group"
  local f
  for f in "$@"; do ln -s "$work/ref/$f" "src/$group/$f"; done
  # shellcheck disable=SC2086
  (cd "src/$group" && "$vell" -s -f $enc_opts "$@") >"$group.enc.log" 2>&1 ||
    fail "$group: encoding failed: $(head -c 300 "$group.enc.log")"
  mv "src/$group"/*.vell "dec/$group/" 2>/dev/null
  local streams=()
  for f in "$@"; do streams+=("${f%.*}.vell"); done
  # shellcheck disable=SC2086
  (cd "dec/$group" && "$vell" -d -s -f $dec_opts "${streams[@]}") >"$group.dec.log" 2>&1 ||
    fail "$group: decoding failed: $(head -c 300 "$group.dec.log")"
  for f in "$@"; do
    local out="dec/$group/${f%.*}.$ext"
    if [ ! -e "$out" ]; then
      fail "$group/$f: no decoded file"
    elif [ "$group" = wacky ]; then
      cmp -s <(wave_data "ref/$f") <(wave_data "$out") || fail "$group/$f: decoded audio differs"
    else
      cmp -s "ref/$f" "$out" || fail "$group/$f: decoded file differs from the original"
    fi
  done
}

cd ref || exit 1
wavs=(rt-*.wav)
aiffs=(rt-*.aiff)
cd .. || exit 1

# The generator writes extensible WAVE with channel mask 0, which is kept as it is. Its depths
# and rates outside the streamable subset need --lax, and AIFF of more than two channels, which
# names no speaker positions, the plain channel order.
roundtrip wave "--lax --channel-map=none" "--channel-map=none" wav "${wavs[@]}"
roundtrip aiff "--lax --channel-map=none" "--force-aiff-format" aiff "${aiffs[@]}"
roundtrip wacky "" "" wav wacky1.wav wacky2.wav

# raw group channels bits rate files...
raw() {
  local group=$1 channels=$2 bits=$3 rate=$4
  shift 4
  roundtrip "$group" \
    "--force-raw-format --endian=little --sign=signed --channels=$channels --bps=$bits --sample-rate=$rate" \
    "--force-raw-format --endian=little --sign=signed" raw "$@"
}
for c in 1 2 3 4 5 6 7 8; do
  for b in 8 16 24; do
    raw "rt-$c-$b" "$c" "$b" 44100 "rt-$c-$b-1.raw" "rt-$c-$b-111.raw" "rt-$c-$b-4777.raw"
  done
done
for b in 8 16 24; do
  raw "sine$b-mono48" 1 "$b" 48000 "sine$b-00.raw"
  raw "sine$b-mono96" 1 "$b" 96000 "sine$b-01.raw"
  raw "sine$b-mono44" 1 "$b" 44100 "sine$b-02.raw" "sine$b-03.raw" "sine$b-04.raw"
  raw "sine$b-stereo48" 2 "$b" 48000 "sine$b-10.raw" "sine$b-11.raw"
  raw "sine$b-stereo96" 2 "$b" 96000 "sine$b-12.raw"
  raw "sine$b-stereo44" 2 "$b" 44100 "sine$b-13.raw" "sine$b-14.raw" "sine$b-15.raw" \
    "sine$b-16.raw" "sine$b-17.raw" "sine$b-18.raw" "sine$b-19.raw"
  fsd=()
  for k in 1 2 3 4 5 6 7; do fsd+=("$(printf 'fsd%u-%02u.raw' "$b" "$k")"); done
  raw "fsd$b" 1 "$b" 44100 "${fsd[@]}"
done
raw tests 1 16 44100 test01.raw test02.raw test03.raw test04.raw
raw wbps 2 16 44100 wbps16-01.raw
raw noise 1 8 44100 noise.raw noise8m32.raw

finish "all vell round trips passed"
