#!/usr/bin/env bash
# picture_selfcheck on the sample images: every case passes; usage errors exit 255; a missing
# image ends the run with exit 1 at its row.
set -u
bin=$1/bin/picture_selfcheck
images=$2/tests/data/picture
fail() { echo "FAIL: $*"; exit 1; }

out=$("$bin" "$images") || fail "run on the sample images exited $?: $out"
[ "$(grep -c '^testing ' <<<"$out")" -eq 39 ] || fail "expected 39 cases: $out"
grep -q 'FAILED' <<<"$out" && fail "a case failed: $out"
head -c 40 <<<"$out" | grep -q '+++ grabbag unit test: picture' || fail "banner missing"

"$bin" -h >/dev/null 2>&1; [ $? -eq 0 ] || fail "-h should exit 0"
[ "$("$bin" -h)" = "usage: picture_selfchecks path_prefix" ] || fail "usage text on stdout"
"$bin" >/dev/null 2>&1; [ $? -eq 255 ] || fail "no argument should exit 255"
[ -z "$("$bin" a b 2>/dev/null)" ] || fail "usage error should print nothing on stdout"
"$bin" a b >/dev/null 2>&1; [ $? -eq 255 ] || fail "two arguments should exit 255"

tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp "$images"/*.gif "$images"/*.jpg "$images"/*.png "$tmp"/
rm "$tmp/4.png"
out=$("$bin" "$tmp"); rc=$?
[ $rc -eq 1 ] || fail "missing image should exit 1, got $rc"
tail -n 1 <<<"$out" | grep -q '4.png")... FAILED, error opening picture file$' || fail "missing image report: $out"
echo "picture_selfcheck: ok"
