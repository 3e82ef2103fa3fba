#!/usr/bin/env bash
# stream_generator: the full set of reference files, byte layouts of the headers and edge
# patterns, the tone formula, and exit status 1 at the first file that cannot be written.
set -u
. "$2/tests/support/script_test.sh" "$1"

generator=$bin/stream_generator

size() { stat -c %s "$1"; }

# expect_hex file offset count hexbytes
expect_hex() {
  local got
  got=$(hex -j "$2" -N "$3" "$1")
  [ "$got" = "$4" ] || fail "$1 at $2: $got, wanted $4"
}
expect_size() {
  [ -e "$1" ] || { fail "$1 missing"; return; }
  [ "$(size "$1")" = "$2" ] || fail "$1 is $(size "$1") bytes, wanted $2"
}

mkdir "$work/all"
cd "$work/all" || exit 1
"$generator" >../out.txt 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "exit status $rc"
[ -s ../out.txt ] && fail "printed: $(head -c 200 ../out.txt)"
count=$(ls | wc -l)
[ "$count" -eq 1155 ] || fail "$count files, wanted 1155"

# Edge patterns, 16-bit little-endian.
expect_hex test01.raw 0 2 0080
expect_size test01.raw 2
expect_hex test02.raw 0 4 0080ff7f
expect_hex test03.raw 0 10 e7ff0000190032006400
expect_size test03.raw 10
expect_hex test04.raw 0 20 e7fff4010000900119002c013200c80064006400
expect_size test04.raw 20

# Full-scale deflections: pattern signs repeated 100 times at 8, 16 and 24 bits.
patterns=(+- ++- +-- +-+- +--+ +-++- +--+-)
for k in 1 2 3 4 5 6 7; do
  p=${patterns[$((k - 1))]}
  for depth in 8 16 24; do
    case $depth in
    8) plus=7f minus=80 ;;
    16) plus=ff7f minus=0080 ;;
    24) plus=ffff7f minus=000080 ;;
    esac
    want=
    for ((j = 0; j < ${#p}; j++)); do
      [ "${p:j:1}" = + ] && want+=$plus || want+=$minus
    done
    f=$(printf 'fsd%u-%02u.raw' "$depth" "$k")
    expect_size "$f" $((${#p} * 100 * depth / 8))
    # the first and the last repetition
    expect_hex "$f" 0 $((${#p} * depth / 8)) "$want"
    expect_hex "$f" $((${#p} * 99 * depth / 8)) $((${#p} * depth / 8)) "$want"
  done
done

# Wasted bits: frame i holds (i mod 2000) * 4 and (i mod 1000) * 8.
expect_size wbps16-01.raw 4000
expect_hex wbps16-01.raw 4 4 04000800
expect_hex wbps16-01.raw 3996 4 9c0f381f

# Sines: sizes, order of the rows, and the tone formula for a mono and a stereo row.
for depth in 8 16 24; do
  for row in 00 01 02 03 04; do expect_size "sine$depth-$row.raw" $((200000 * depth / 8)); done
  for row in 10 11 12 13 14 15 16 17 18 19; do expect_size "sine$depth-$row.raw" $((400000 * depth / 8)); done
done
expect_hex sine16-00.raw 0 2 0000
# tone rate f1 a1 f2 a2 m bytes frames: the expected bytes of the first frames.
tone() {
  awk -v rate="$1" -v f1="$2" -v a1="$3" -v f2="$4" -v a2="$5" -v m="$6" -v bytes="$7" -v frames="$8" '
    function put(v,   i, u) {
      u = v < 0 ? v + 2 ^ (8 * bytes) : v
      for (i = 0; i < bytes; i++) { printf "%02x", u % 256; u = int(u / 256) }
    }
    BEGIN {
      twopi = 6.283185307179586; F = 2 ^ (8 * bytes - 1) - 1
      d1 = twopi / (rate / f1); d2 = twopi / (rate / f2); t1 = 0; t2 = 0
      for (k = 0; k < frames; k++) {
        put(int((a1 * sin(t1) + a2 * sin(t2)) * F + 0.5))
        if (m != 0) put(int(-(a1 * sin(t1 * m) + a2 * sin(t2 * m)) * F + 0.5))
        t1 += d1; t2 += d2
      }
    }'
}
[ "$(hex -N 6000 sine24-01.raw)" = "$(tone 96000 441 0.61 661.5 0.37 0 3 2000)" ] ||
  fail "sine24-01.raw does not follow the tone formula"
[ "$(hex -N 8000 sine16-16.raw)" = "$(tone 44100 441 0.61 661.5 0.37 2 2 2000)" ] ||
  fail "sine16-16.raw does not follow the tone formula"
[ "$(hex -N 4000 sine8-19.raw)" = "$(tone 44100 8820 0.7 4410 0.29 0.1 1 2000)" ] ||
  fail "sine8-19.raw does not follow the tone formula"

expect_size noise.raw 1572864
expect_size noise8m32.raw 32

# The two WAVE files with unusual chunk layouts, byte for byte.
wacky1="52494646 4c000000 57415645 66616374 04000000 626c6168 70616420 04000000 424c4148"
wacky1+=" 666d7420 10000000 01000100 44ac0000 00000000 02001000 64617461 10000000"
wacky1+=" 00000100 04000900 10001900 24003100"
wacky1=$(echo "$wacky1" | tr -d ' ')
expect_size wacky1.wav 84
[ "$(hex wacky1.wav)" = "$wacky1" ] || fail "wacky1.wav: $(hex wacky1.wav)"
expect_size wacky2.wav 96
[ "$(hex -N 84 wacky2.wav)" = "${wacky1:0:8}58${wacky1:10}" ] || fail "wacky2.wav head: $(hex -N 84 wacky2.wav)"
expect_hex wacky2.wav 84 12 7061642004000000626c6168

# The matrix: names, sizes (header form and pad byte), raw files only for whole-byte depths.
want_list=
for c in 1 2 3 4 5 6 7 8; do
  for b in $(seq 4 24); do
    bytes=$(((b + 7) / 8))
    for n in 1 111 4777; do
      data=$((c * bytes * n))
      pad=$((data % 2))
      if [ $c -gt 2 ] || [ $((b % 8)) -ne 0 ]; then head=68; else head=44; fi
      want_list+="rt-$c-$b-$n.aiff $((54 + data + pad))"$'\n'
      want_list+="rt-$c-$b-$n.wav $((head + data + pad))"$'\n'
      [ $((b % 8)) -eq 0 ] && want_list+="rt-$c-$b-$n.raw $data"$'\n'
    done
  done
done
diff <(printf '%s' "$want_list" | sort) <(stat -c '%n %s' rt-* | sort) >../matrix.diff ||
  fail "matrix files differ from the expected names and sizes: $(head -5 ../matrix.diff)"
expect_size rt-1-8-1.raw 1
# rt-3-12-111.wav: extensible, container 16 bits, valid bits 12, PCM sub-format.
f=rt-3-12-111.wav
expect_hex $f 0 8 52494646d6020000
expect_hex $f 16 28 28000000feff030044ac0000980904000600100016000c0000000000
expect_hex $f 44 16 0100000000001000800000aa00389b71
expect_hex $f 60 8 646174619a020000
# rt-2-16-4777.wav: plain PCM form, RIFF size 19108 + 36.
f=rt-2-16-4777.wav
expect_hex $f 0 8 52494646c84a0000
expect_hex $f 16 28 100000000100020044ac000010b102000400100064617461a44a0000
# rt-1-4-1.aiff: one sample byte and a pad byte, FORM size 2 + 46.
f=rt-1-4-1.aiff
expect_hex $f 0 54 464f524d0000003041494646434f4d4d000000120001000000010004400eac4400000000000053534e44000000090000000000000000
expect_hex $f 55 1 00
# rt-5-20-111.aiff: COMM holds the true depth.
expect_hex rt-5-20-111.aiff 20 8 00050000006f0014
# Short depths fill the top of whole bytes: the low 8 - (b mod 8) bits are zero.
for f in rt-1-4-4777.wav rt-2-12-4777.aiff rt-7-23-111.wav; do
  case $f in
  *.wav) skip=68 ;;
  *.aiff) skip=54 ;;
  esac
  b=$(echo "$f" | cut -d- -f3)
  mask=$(((1 << (8 - b % 8)) - 1))
  bytes=$(((b + 7) / 8))
  # the least significant byte of each sample: first in WAVE, last in AIFF
  bad=$(od -An -v -tu1 -j $skip "$f" | tr -s ' ' '\n' | grep -v '^$' |
    awk -v mask=$mask -v bytes=$bytes -v aiff=$([ "${f##*.}" = aiff ] && echo 1 || echo 0) '
      { pos = (NR - 1) % bytes; lsb = aiff ? bytes - 1 : 0
        if (pos == lsb && $1 % (mask + 1) != 0) n++ }
      END { print n + 0 }')
  [ "$bad" -eq 0 ] || fail "$f: $bad samples with low bits set"
done

# Failures: a name that cannot be opened stops the run at that file with status 1.
mkdir "$work/blocked"
cd "$work/blocked" || exit 1
mkdir sine8-01.raw
"$generator" >/dev/null 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "blocked file: exit status $rc, wanted 1"
[ -e sine8-00.raw ] || fail "blocked file: earlier files should stay"
[ -e sine8-02.raw ] && fail "blocked file: the run should stop at the blocked file"

# A device that takes no data: the write (or the close) fails and is not taken for success.
if [ -w /dev/full ]; then
  mkdir "$work/full"
  cd "$work/full" || exit 1
  ln -s /dev/full test03.raw
  "$generator" >/dev/null 2>&1
  rc=$?
  [ "$rc" -eq 1 ] || fail "full device: exit status $rc, wanted 1"
  [ -e test04.raw ] && fail "full device: the run should stop at the failing file"
fi

finish "all generator checks passed"
