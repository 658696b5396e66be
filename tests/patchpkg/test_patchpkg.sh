#!/usr/bin/env bash
# patchpkg on archives made by Info-ZIP zip and Python's zipfile: the outcome lines, the
# exit codes, and the files with their contents, times and read-only state.
# Usage: test_patchpkg.sh PATCHPKG MAKE_ZIP_FIXTURES_PY
set -euo pipefail
patchpkg=$1
make_fixtures=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
# A zone away from UTC, so that a time read in the wrong zone shows.
export TZ=JST-9

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_rc() {  # expect_rc CODE CMD...
  local want=$1; shift
  set +e; "$@" >"$work/out" 2>"$work/err"; local rc=$?; set -e
  [ "$rc" = "$want" ] || { cat "$work/out" "$work/err" >&2; fail "$* gave $rc, not $want"; }
}

python3 "$make_fixtures" "$work/fx"
src=$work/fx/src

expect_rc 0 "$patchpkg" list "$work/fx/infozip.zip"
[ "$(head -1 "$work/out")" = "sha256: $(sha256sum <"$work/fx/infozip.zip" | cut -d' ' -f1)" ] || fail "list: hash line"
[ "$(wc -l <"$work/out")" = 9 ] || fail "list: not the hash, then one line per entry"
grep -q -- '-R---- 2021-06-15 10:20:30 readonly.txt$' "$work/out" || fail "list: read-only entry"
grep -q 'D----- .* sub\\deeper\\$' "$work/out" || fail "list: folder entry"

for run in first again; do  # again: over the read-only leftover of the first run
  expect_rc 0 "$patchpkg" extract "$work/fx/infozip.zip" "$work/out1"
  [ "$(grep -c '^extracted	' "$work/out")" = 8 ] || fail "extract ($run): outcome lines"
  for f in stored.bin deflated.txt readonly.txt sub/inner.txt sub/deeper/leaf.txt; do
    cmp -s "$src/$f" "$work/out1/$f" || fail "extract ($run): content of $f"
    [ "$(stat -c %Y "$src/$f")" = "$(stat -c %Y "$work/out1/$f")" ] || fail "extract ($run): time of $f"
  done
  [ -d "$work/out1/emptydir" ] || fail "extract ($run): empty folder"
  [ "$(stat -c %a "$work/out1/readonly.txt")" = 444 ] || fail "extract ($run): read-only entry is writable"
done

expect_rc 0 "$patchpkg" extract "$work/fx/python.zip" "$work/out2"
[ "$(cat "$work/out2/twice.txt")" = "$(printf 'line 0 of twice.txt\nline 1 of twice.txt')" ] ||
  fail "the later of two same-named entries must remain"
[ -d "$work/out2/nobit" ] && [ -f "$work/out2/nobit/file.txt" ] || fail "folder without the folder bit"

expect_rc 0 "$patchpkg" extract "$work/fx/piped.zip" "$work/out3"
expect_rc 0 "$patchpkg" extract "$work/fx/python_stream.zip" "$work/out3"
expect_rc 0 "$patchpkg" extract "$work/fx/empty.zip" "$work/out4"
[ ! -s "$work/out" ] || fail "empty archive printed entries"

expect_rc 1 "$patchpkg" extract "$work/fx/encrypted.zip" "$work/out5"
# What was written on stdout, what failed on stderr.
printf 'extracted\tplain.txt\n' | cmp -s - "$work/out" || fail "encrypted: outcome lines on stdout"
head -1 "$work/err" | cmp -s - <(printf 'false\tsecret.txt\n') || fail "encrypted: outcome line on stderr"
[ ! -e "$work/out5/secret.txt" ] || fail "encrypted entry written"

# A CRC-32 that does not match: the first data byte of the stored entry changed.
python3 - "$work/fx/infozip.zip" "$work/bad.zip" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[30 + len("stored.bin")] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
expect_rc 1 "$patchpkg" extract "$work/bad.zip" "$work/out6"
grep -q '^ZIP error: CRC-32 mismatch	stored.bin$' "$work/err" || fail "damaged entry: outcome line"
[ "$(grep -c '^extracted	' "$work/out")" = 7 ] || fail "damaged entry: the others must still extract"

# File errors: a folder where a file must go.
mkdir -p "$work/out7/deflated.txt"
expect_rc 1 "$patchpkg" extract "$work/fx/infozip.zip" "$work/out7"
grep -q '^file error: cannot create .*deflated.txt: Is a directory	deflated.txt$' "$work/err" ||
  fail "file error: outcome line"

# A large entry is written on a thread of its own: all of it before its time is set, and
# a write that fails there is still the entry's file error.
python3 - "$work/big.zip" <<'PY'
import sys, zipfile
info = zipfile.ZipInfo("big.bin", (2021, 6, 15, 10, 20, 30))
info.compress_type = zipfile.ZIP_DEFLATED
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(info, b"".join(b"%08d big entry line\n" % i for i in range(9 << 16)))
PY
expect_rc 0 "$patchpkg" extract "$work/big.zip" "$work/out9"
python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("big.bin"))' "$work/big.zip" |
  cmp -s - "$work/out9/big.bin" || fail "large entry: content"
[ "$(stat -c %Y "$work/out9/big.bin")" = "$(date -d '2021-06-15 10:20:30' +%s)" ] || fail "large entry: time"
# A file size limit of 4 MiB fails the writes past it (the signal it would send ignored).
expect_rc 1 bash -c 'trap "" XFSZ; ulimit -f 4096; exec "$@"' - "$patchpkg" extract "$work/big.zip" "$work/out10"
grep -q '^file error: cannot write .*big.bin: File too large	big.bin$' "$work/err" ||
  { cat "$work/err" >&2; fail "large entry: a failed write"; }

expect_rc 66 "$patchpkg" hash "$work/missing.zip"

echo "not an archive" >"$work/text.zip"
expect_rc 1 "$patchpkg" extract "$work/text.zip" "$work/out8"
grep -q 'is not a ZIP archive the installer can read: no end of central directory record' "$work/err" || fail "not an archive: message"
expect_rc 66 "$patchpkg" list "$work/missing.zip"
expect_rc 64 "$patchpkg" frobnicate
echo "patchpkg: all checks passed"
