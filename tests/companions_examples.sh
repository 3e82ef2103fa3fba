#!/usr/bin/env bash
# encode_example and decode_example: round trips of the 16-bit stereo reference files (WAVE out
# byte-identical to WAVE in, MD5 checked by the decoder), refused inputs, the empty stream, short
# audio, damaged streams, and outputs that cannot be written (exit 1, no partial file left).
set -u
. "$2/tests/support/script_test.sh" "$1"

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
# canonical_wave raw out rate [data_size]: a 44-byte 16-bit stereo header before raw
canonical_wave() {
  local n
  n=$(stat -c %s "$1")
  local declared=${4:-$n}
  {
    printf RIFF; le32 $((declared + 36)); printf 'WAVEfmt '; le32 16
    printf '\x01\x00\x02\x00'; le32 "$3"; le32 $(($3 * 4)); printf '\x04\x00\x10\x00data'
    le32 "$declared"; cat "$1"
  } >"$2"
}

# run name program args...: exit status in $rc, standard error in name.err
run() {
  local name=$1
  shift
  "$@" >"$name.out" 2>"$name.err"
  rc=$?
}
expect_rc() { [ "$rc" -eq "$1" ] || fail "$2: exit status $rc, wanted $1: $(head -c 300 "$2.err")"; }
expect_line() { grep -qxF -- "$2" "$1.err" || fail "$1: no line '$2' in: $(head -c 300 "$1.err")"; }

mkdir ref
(cd ref && "$bin/stream_generator") || { echo "FAIL: stream_generator"; exit 1; }

# Round trips. The generator's plain 16-bit stereo WAVE files have exactly the header the
# decoder writes, so the output must be byte-identical; headerless stereo 16-bit files get that
# header first.
for f in rt-2-16-1 rt-2-16-111 rt-2-16-4777; do cp "ref/$f.wav" "$f.wav"; done
for spec in sine16-10:48000 sine16-12:96000 sine16-14:44100 sine16-16:44100 sine16-19:44100 \
  wbps16-01:44100 test02:44100 test04:8000 noise8m32:44100 noise:44100 \
  fsd16-01:44100 fsd16-02:44100 fsd16-03:44100 fsd16-04:44100 fsd16-05:44100 fsd16-06:44100 \
  fsd16-07:44100; do
  canonical_wave "ref/${spec%:*}.raw" "${spec%:*}.wav" "${spec#*:}"
done
for wav in *.wav; do
  base=${wav%.wav}
  run "$base.enc" "$bin/encode_example" "$wav" "$base.vell"
  expect_rc 0 "$base.enc"
  expect_line "$base.enc" "encoding: succeeded"
  run "$base.dec" "$bin/decode_example" "$base.vell" "$base.out.wav"
  expect_rc 0 "$base.dec"
  expect_line "$base.dec" "decoding: succeeded"
  cmp -s "$wav" "$base.out.wav" || fail "$wav: decoded WAVE differs from the input"
done
# The progress line reports bytes, samples of the header's total and frames.
grep -qE '^wrote [0-9]+ bytes, 4777/4777 samples, [0-9]+/[0-9]+ frames$' rt-2-16-4777.enc.err ||
  fail "no final progress line: $(tail -n 3 rt-2-16-4777.enc.err)"
# The decoder's parameter lines come from STREAMINFO.
for line in "sample rate    : 96000 Hz" "channels       : 2" "bits per sample: 16" \
  "total samples  : 200000"; do
  expect_line sine16-12.dec "$line"
done
# 10 sample frames: data size 40, RIFF size 76.
head -c 40 ref/fsd16-04.raw >ten.raw
canonical_wave ten.raw ten.wav 44100
"$bin/encode_example" ten.wav ten.vell 2>/dev/null
"$bin/decode_example" ten.vell ten.out.wav 2>/dev/null
[ "$(hex -j 4 -N 4 ten.out.wav)" = 4c000000 ] || fail "10 frames: RIFF size $(hex -j 4 -N 4 ten.out.wav)"
[ "$(hex -j 40 -N 4 ten.out.wav)" = 28000000 ] || fail "10 frames: data size $(hex -j 40 -N 4 ten.out.wav)"

# The stream carries the two tags and a 1234-byte PADDING block after them.
grep -qa 'ARTIST=Some Artist' rt-2-16-1.vell || fail "no ARTIST tag"
grep -qa 'YEAR=1984' rt-2-16-1.vell || fail "no YEAR tag"

# Usage errors.
run usage1 "$bin/encode_example" only-one
expect_rc 1 usage1
expect_line usage1 "usage: $bin/encode_example infile.wav outfile.vell"
run usage2 "$bin/decode_example" a b c
expect_rc 1 usage2
expect_line usage2 "usage: $bin/decode_example infile.vell outfile.wav"

# Inputs encode_example refuses: only 16-bit stereo PCM with the 44-byte header is taken.
head -c 43 rt-2-16-111.wav >short.wav
cp ref/wacky1.wav extra-chunks.wav
cp ref/rt-3-16-111.wav extensible.wav
cp ref/rt-1-16-111.wav mono.wav
cp ref/rt-2-24-111.wav deep.wav
for bad in short extra-chunks extensible mono deep; do
  run "$bad" "$bin/encode_example" "$bad.wav" "$bad.vell"
  expect_rc 1 "$bad"
  expect_line "$bad" "ERROR: invalid/unsupported WAVE file, only 16bps stereo WAVE in canonical form allowed"
  [ -e "$bad.vell" ] && fail "$bad: an output was written"
done
run missing "$bin/encode_example" no-such.wav missing.vell
expect_rc 1 missing
expect_line missing "ERROR: opening no-such.wav for input"

# An empty data chunk: STREAMINFO, VORBIS_COMMENT, the 1234-byte PADDING, no frames.
head -c 0 /dev/null >empty.raw
canonical_wave empty.raw empty.wav 44100
run empty "$bin/encode_example" empty.wav empty.vell
expect_rc 0 empty
expect_line empty "encoding: succeeded"
size=$(stat -c %s empty.vell)
tail4=$(hex -j $((size - 1238)) -N 4 empty.vell)
[ "$tail4" = 810004d2 ] || fail "empty stream: last block header $tail4, wanted a last PADDING of 1234"
[ "$(hex -N 8 empty.vell)" = "$(printf vElL | od -An -tx1 | tr -d ' \n')00000022" ] ||
  fail "empty stream: does not start with the marker and STREAMINFO"
[ "$(hex -j 42 -N 1 empty.vell)" = 04 ] || fail "empty stream: VORBIS_COMMENT does not follow STREAMINFO"
run empty.dec "$bin/decode_example" empty.vell empty.out.wav
expect_line empty.dec "decoding: succeeded"
[ -s empty.out.wav ] && fail "empty stream: decoded output is not empty"

# A header promising more audio than the file holds: the read error, FAILED, exit 0.
canonical_wave ref/wbps16-01.raw long.wav 44100 8000
run long "$bin/encode_example" long.wav long.vell
expect_rc 0 long
expect_line long "ERROR: reading from WAVE file"
expect_line long "encoding: FAILED"

# An output that cannot be created: a missing folder, or a folder at the name.
mkdir outdir
for out in no-such-dir/x.vell outdir; do
  run noout "$bin/encode_example" rt-2-16-111.wav "$out"
  expect_rc 1 noout
  grep -q '^ERROR: initializing encoder: VELL__STREAM_ENCODER_INIT_STATUS_' noout.err ||
    fail "noout $out: no init error: $(head -c 300 noout.err)"
  expect_line noout "encoding: FAILED"
done
[ -d outdir ] || fail "outdir: the folder is gone"
run noout.dec "$bin/decode_example" rt-2-16-111.vell no-such-dir/x.wav
expect_rc 1 noout.dec
expect_line noout.dec "ERROR: opening no-such-dir/x.wav for output"

# A missing input for the decoder: the init error, an empty output left behind, exit 0.
run nodec "$bin/decode_example" no-such.vell nodec.wav
expect_rc 0 nodec
expect_line nodec "ERROR: initializing decoder: VELL__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE"
[ -e nodec.wav ] && [ ! -s nodec.wav ] || fail "nodec: no empty output file"

# A STREAMINFO signature that does not match the audio is a failure, not a success.
cp sine16-10.vell badmd5.vell
printf '\x5a' | dd of=badmd5.vell bs=1 seek=30 conv=notrunc status=none
run badmd5 "$bin/decode_example" badmd5.vell badmd5.wav
expect_rc 0 badmd5
expect_line badmd5 "ERROR: MD5 signature mismatch"
expect_line badmd5 "decoding: FAILED"

# Damaged audio: the error callback reports it and the result is a failure.
cp sine16-10.vell damaged.vell
printf '\xa5\x5a\xa5\x5a' | dd of=damaged.vell bs=1 seek=60000 conv=notrunc status=none
run damaged "$bin/decode_example" damaged.vell damaged.wav
expect_rc 0 damaged
grep -q '^Got error callback: VELL__STREAM_DECODER_ERROR_STATUS_' damaged.err ||
  fail "damaged: no error callback line: $(head -c 300 damaged.err)"
expect_line damaged "decoding: FAILED"

# Output that cannot be written, for large and tiny outputs: a device that takes no byte (made
# here, never the system's own) fails the run, and the node stays as it was.
if mknod full c 1 7 2>/dev/null; then
  for row in "encode_example sine16-10.wav" "encode_example rt-2-16-1.wav" \
    "decode_example sine16-10.vell" "decode_example test02.vell"; do
    read -r program input <<<"$row"
    run full "$bin/$program" "$input" full
    expect_rc 1 full
    [ "$program" = decode_example ] && expect_line full "ERROR: write error"
    grep -qx "[a-z]*coding: FAILED" full.err || fail "$row onto a full device: no FAILED line"
    [ -c full ] || fail "$row: the device node is gone"
  done
else
  echo "SKIP: no device node can be made here"
fi

# A reader of a FIFO that takes 1000 bytes and leaves: exit 1, in good time.
mkfifo fifo
for row in "encode_example noise.wav" "decode_example noise.vell"; do
  read -r program input <<<"$row"
  timeout 60 head -c 1000 fifo >/dev/null &
  reader=$!
  run fifo timeout 60 "$bin/$program" "$input" fifo
  expect_rc 1 fifo
  kill "$reader" 2>/dev/null
  wait "$reader"
  [ -p fifo ] || fail "$row: the FIFO is gone"
done

# A small tmpfs, full in the middle of the output or only at its last bytes: exit 1 and no
# partial file; through a symbolic link the link stays and the file it led to goes; a file
# renamed onto the name while the run writes is not removed. Always unmounted.
mkdir disk
if mount -t tmpfs -o size=64k tmpfs disk 2>/dev/null; then
  trap 'umount "$work/disk" 2>/dev/null; rm -rf "$work"' EXIT
  umount disk
  # The decoded WAVE is 1572864 + 44 bytes, the stream a few thousand more: at that size
  # only the last buffer does not fit.
  for row in "encode_example noise.wav 64k" "encode_example noise.wav 1572864" \
    "decode_example noise.vell 64k" "decode_example noise.vell 1572864"; do
    read -r program input size <<<"$row"
    mount -t tmpfs -o size="$size" tmpfs disk || { fail "$row: tmpfs not mounted"; continue; }
    run disk "$bin/$program" "$input" disk/out
    expect_rc 1 disk
    grep -qx "[a-z]*coding: FAILED" disk.err || fail "$row onto a full disk: no FAILED line"
    [ -e disk/out ] && fail "$row: partial output left on a full disk"
    umount disk
  done

  mount -t tmpfs -o size=64k tmpfs disk || fail "tmpfs not mounted"
  ln -s disk/target lnk
  run lnk "$bin/decode_example" noise.vell lnk
  expect_rc 1 lnk
  [ -L lnk ] || fail "lnk: the link was removed"
  [ -e disk/target ] && fail "lnk: the partial file behind the link was left"

  rm -f lnk disk/target
  echo victim >disk/victim
  mkfifo in.fifo
  "$bin/decode_example" in.fifo disk/out.wav >/dev/null 2>renamed.err &
  pid=$!
  for _ in $(seq 300); do [ -e disk/out.wav ] && break; sleep 0.1; done
  mv disk/victim disk/out.wav
  timeout 60 cat noise.vell >in.fifo 2>/dev/null
  wait "$pid"
  rc=$?
  expect_rc 1 renamed
  [ "$(cat disk/out.wav)" = victim ] || fail "renamed: the file put at the name was removed"
  umount disk
else
  echo "SKIP: mounting a tmpfs is not allowed here"
fi

finish "all example checks passed"
