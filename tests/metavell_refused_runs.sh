#!/usr/bin/env bash
# metavell runs that must fail with exit status 1 and leave the file byte- and mtime-identical:
# a damaged stream whose block claims bytes past the end of the file, ambiguous abbreviations of
# long options, a tag import line holding a NUL byte, and output that cannot be written to
# standard output.
set -u
source "$2/tests/support/script_test.sh" "$1"
metavell=$bin/metavell
vell=$bin/vell

# A 16-bit stereo WAVE of deterministic audio (text digits make fine samples).
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
bytes=160000
{
  printf RIFF; le32 $((bytes + 36)); printf 'WAVEfmt '; le32 16
  printf '\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00data'; le32 $bytes
  seq 1 100000 | head -c $bytes
} >in.wav
"$vell" -s -P 4096 -T TITLE=t -T ARTIST=a -o good.vell in.wav || { echo "FAIL: encoding"; exit 1; }

# offset_of_block file n: where the header of block n lies.
offset_of_block() {
  local at=4 i=0 length
  while [ "$i" -lt "$2" ]; do
    length=$((0x$(hex -j $((at + 1)) -N 3 "$1")))
    at=$((at + 4 + length))
    i=$((i + 1))
  done
  echo "$at"
}
# claim file n length: block n's header claims length body bytes.
claim() {
  local at
  at=$(offset_of_block "$1" "$2")
  printf "\\x$(printf %02x $(($3 >> 16)))\\x$(printf %02x $((($3 >> 8) & 255)))\\x$(printf %02x $(($3 & 255)))" |
    dd of="$1" bs=1 seek=$((at + 1)) conv=notrunc status=none
}

# good.vell holds STREAMINFO, SEEKTABLE, VORBIS_COMMENT and the last block, a PADDING of 4096.
cp good.vell last.vell
claim last.vell 3 200000
cp good.vell middle.vell
claim middle.vell 1 199998  # a whole number of seek points
cp good.vell short.vell
head -c $(($(offset_of_block short.vell 3) + 4 + 4095)) good.vell >short.vell  # no audio, one byte short

stamp='2001-02-03 04:05:06.123456789'
for f in good last middle short; do touch -d "$stamp" $f.vell; cp -p $f.vell $f.orig; done

# The device that accepts no byte, for standard output (made here, never the system's own).
full=
if [ "$(id -u)" = 0 ] && mknod full c 1 7 2>/dev/null; then full=$work/full; fi

# refused want file args...: exit status 1, want as the first line of stderr (a want ending
# in "..." is a prefix), and the file as it was. With out set, standard output goes there.
out=out.txt
refused() {
  local want=$1 file=$2
  shift 2
  "$metavell" "$@" "$file" >"$out" 2>err.txt
  local rc=$?
  local first
  first=$(head -n 1 err.txt)
  [ "$rc" -eq 1 ] || fail "$* $file exited $rc, not 1"
  if [ "${want%...}" != "$want" ]; then
    [ "${first#"${want%...}"}" != "$first" ] || fail "$* $file: first line was '$first', wanted '$want'"
  else
    [ "$first" = "$want" ] || fail "$* $file: first line was '$first', wanted '$want'"
  fi
  cmp -s "$file" "${file%.vell}.orig" || fail "$* $file: the file changed"
  [ "$(stat -c %y "$file")" = "$(stat -c %y "${file%.vell}.orig")" ] || fail "$* $file: the file was touched"
  [ -e "$file.metadata_edit" ] && fail "$* $file: temporary file left"
}

# 1. A block claiming bytes past the end: every operation stops at the read, with the chain's
# status and its explanation.
for f in last middle short; do
  read_error="$f.vell: ERROR: reading metadata, status = \"VELL__METADATA_CHAIN_STATUS_READ_ERROR\""
  for args in --set-tag=ALBUM=X "--dont-use-padding --set-tag=ALBUM=X" --remove-all-tags \
    --add-padding=10 --sort-padding --merge-padding "--remove --block-type=SEEKTABLE" \
    --remove-all --list --show-md5sum; do
    # shellcheck disable=SC2086
    refused "$read_error" $f.vell $args
    grep -qxF 'There was an error while reading the VELL file.' err.txt || fail "$f $args: no explanation"
  done
done

# 2. Ambiguous abbreviations are reported by the option scanner; nothing runs.
for abbreviation in --remove-al --set-max=100 --show-m --set-m=x --export- --show-min- --remove-; do
  refused "$metavell: option '$abbreviation' is ambiguous; possibilities:..." good.vell "$abbreviation"
  grep -q "^This is the short help" err.txt || fail "$abbreviation: no short usage"
done

# 3. A tag line holding a NUL byte is refused, naming the import file and the line.
printf 'A=x\0y\nB=2\n' >nul1.txt
printf 'A=1\nB=x\0\nC=3\n' >nul2.txt
refused 'nul1.txt: ERROR: line 1 has embedded NULs, aborting' good.vell --import-tags-from=nul1.txt
refused 'nul2.txt: ERROR: line 2 has embedded NULs, aborting' good.vell --remove-all-tags --import-tags-from=nul2.txt
refused '-: ERROR: line 1 has embedded NULs, aborting' good.vell --import-tags-from=- <nul1.txt

# 4. Output lost on the way to standard output fails the run.
if [ -n "$full" ]; then
  out=$full
  for args in --list "--list --block-number=2" --show-md5sum --show-sample-rate --show-vendor-tag \
    --show-tag=TITLE "--with-filename --show-total-samples"; do
    # shellcheck disable=SC2086
    refused 'ERROR: writing to standard output...' good.vell $args
  done
  # Reported once, by the export that lost it.
  refused 'good.vell: ERROR: writing export file -' good.vell --export-tags-to=-
  [ "$(wc -l <err.txt)" = 1 ] || fail "export to a full standard output reported $(wc -l <err.txt) times"
  "$metavell" --version >"$full" 2>err.txt && fail "--version to a full device exited 0"
  out=out.txt
else
  echo "SKIP: standard output failures (making a device needs root)"
fi

# The same operations succeed on the undamaged file with a working standard output.
"$metavell" --list good.vell >out.txt 2>err.txt || fail "--list good.vell: $(head -n 1 err.txt)"
grep -q '^METADATA block #3$' out.txt || fail "--list good.vell printed no listing"
"$metavell" --export-tags-to=- good.vell >out.txt 2>err.txt || fail "--export-tags-to=- good.vell"
[ "$(cat out.txt)" = "$(printf 'TITLE=t\nARTIST=a')" ] || fail "exported tags: $(cat out.txt)"
"$metavell" --set-tag=ALBUM=X good.vell 2>err.txt || fail "--set-tag on good.vell: $(head -n 1 err.txt)"
[ "$("$metavell" --show-tag=ALBUM good.vell)" = ALBUM=X ] || fail "the tag was not set"
cmp -s <(tail -c +$(($(offset_of_block good.vell 4) + 1)) good.vell) \
  <(tail -c +$(($(offset_of_block good.orig 4) + 1)) good.orig) || fail "the audio changed"
finish "all passed"
