#!/usr/bin/env bash
# The release folder: two unsigned builds are byte-identical, the exe is bound to the
# package beside it (its hash and patch version inside), with a throwaway code-signing
# certificate it carries a signature that covers the file, and under Wine it installs its
# own package and refuses every other.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DIST_DIR=$work/unsigned-1 DIST_BUILD_DIR=$work/build-1 tools/dist >"$work/log1"
grep -q "unsigned" "$work/log1" || fail "an unsigned build does not say so"
DIST_DIR=$work/unsigned-2 DIST_BUILD_DIR=$work/build-2 tools/dist >/dev/null
for f in PatchSetup.exe Patch.zip README.txt SHA256SUMS; do
  [ -f "$work/unsigned-1/$f" ] || fail "dist lacks $f"
  cmp "$work/unsigned-1/$f" "$work/unsigned-2/$f" || fail "two builds differ in $f"
done
(cd "$work/unsigned-1" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
echo "ok: unsigned builds identical ($(sha256sum <"$work/unsigned-1/PatchSetup.exe" | cut -c1-16)...)"

# Two clones of this commit, made at different times, in two time zones and with two
# umasks: the same package, byte for byte, with the time of the patch folder's last commit.
git clone -q "$PWD" "$work/clone-1"
(umask 077 && git clone -q "$PWD" "$work/clone-2")
find "$work/clone-2/examples/patch" -exec touch -d '2001-02-03 04:05:06' {} +
TZ=JST-9 PATCH=$work/clone-1/examples/patch DIST_DIR=$work/clone-dist-1 DIST_BUILD_DIR=$work/build-1 tools/dist >"$work/clone1.log"
(umask 077 && TZ=EST+5 PATCH=$work/clone-2/examples/patch DIST_DIR=$work/clone-dist-2 DIST_BUILD_DIR=$work/build-1 \
  tools/dist >/dev/null)
cmp "$work/clone-dist-1/Patch.zip" "$work/clone-dist-2/Patch.zip" || fail "two clones give different packages"
grep -q "entry times from the last commit that touched $work/clone-1/examples/patch" "$work/clone1.log" ||
  { cat "$work/clone1.log"; fail "dist does not say where the entry times come from"; }
python3 - "$work/clone-dist-1/Patch.zip" "$(git -C "$work/clone-1" log -1 --format=%ct -- examples/patch)" <<'PY' || fail "the entries do not carry the time of the folder's last commit"
import sys, time, zipfile
t = time.gmtime(int(sys.argv[2]))
want = (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec // 2 * 2)
sys.exit(any(i.date_time != want for i in zipfile.ZipFile(sys.argv[1]).infolist()))
PY
echo "ok: two clones in two zones and umasks give the same package ($(sha256sum <"$work/clone-dist-1/Patch.zip" | cut -c1-16)...)"

# The hash that docs/patch-authors.md shows for the sample patch is the one a reader gets.
doc_epoch=$(sed -n 's/^\$ SOURCE_DATE_EPOCH=\([0-9]*\) patchpkg build examples\/patch .*/\1/p' docs/patch-authors.md)
doc_hash=$(sed -n '/^\$ SOURCE_DATE_EPOCH=/,/^```/s/^sha256: //p' docs/patch-authors.md | head -1)
[ -n "$doc_epoch" ] && [ -n "$doc_hash" ] || fail "docs/patch-authors.md shows no reproducible build of the sample patch"
SOURCE_DATE_EPOCH=$doc_epoch "$work/build-1-patchpkg/src/patchpkg/patchpkg" build examples/patch -o "$work/doc.zip" >/dev/null
[ "$(sha256sum <"$work/doc.zip" | cut -d' ' -f1)" = "$doc_hash" ] ||
  fail "docs/patch-authors.md shows sha256 $doc_hash for the sample patch, a build gives $(sha256sum <"$work/doc.zip" | cut -c1-64)"
echo "ok: the sample patch's hash in docs/patch-authors.md is reproduced"

# The binding: the package's hash inside the exe, the patch version line in its version
# information and in the readme, each from the patch folder that was packed.
bound() {  # bound DIST_FOLDER PATCH_FOLDER
  local line hash
  line=$(sed -n 7p "$2/Patch.txt" | tr -d '\r')
  hash=$(sha256sum <"$1/Patch.zip" | cut -d' ' -f1)
  grep -q -a "$hash" "$1/PatchSetup.exe" || fail "$1: the exe does not carry the package hash"
  strings -el "$1/PatchSetup.exe" | grep -A1 -x PatchVersion | tail -1 | grep -q -x -F "$line" ||
    fail "$1: no PatchVersion \"$line\" in the version information"
  strings -el "$1/PatchSetup.exe" | grep -A1 -x FileDescription | tail -1 | grep -q -F "$line" ||
    fail "$1: the file description does not name \"$line\""
  grep -q -F "\"$line\"" "$1/README.txt" || fail "$1: the readme does not name \"$line\""
  grep -q -F "hotfix patch ${line%%#*} (${line#*#})" "$1/README.txt" || fail "$1: the readme does not name the patch in words"
  [ "$(grep -c $'\r$' "$1/README.txt")" = "$(wc -l <"$1/README.txt")" ] || fail "$1: a readme line does not end in CR LF"
  grep -q -F "/quiet /norestart /log" "$1/README.txt" || fail "$1: the readme has no unattended command line"
}
bound "$work/unsigned-1" examples/patch
# Another patch folder: another hash and version line (an incremental build of the same tree).
PATCH=tests/e2e/bound_patch DIST_DIR=$work/other DIST_BUILD_DIR=$work/build-2 tools/dist >/dev/null
bound "$work/other" tests/e2e/bound_patch
cmp -s "$work/unsigned-1/PatchSetup.exe" "$work/other/PatchSetup.exe" && fail "two patches gave the same exe"
echo "ok: the exe carries its package's hash and patch version line"

# A patch with a warning (a file no command names): the release is made and the warning
# shown; with STRICT=1 it is refused, and the release made before stays as it was.
cp -r examples/patch "$work/warned-patch"
echo "not named by any command" >"$work/warned-patch/extra.txt"
PATCH=$work/warned-patch DIST_DIR=$work/warned DIST_BUILD_DIR=$work/build-2 tools/dist >/dev/null 2>"$work/warned.err" ||
  { cat "$work/warned.err"; fail "a patch with warnings is refused without STRICT"; }
grep -q '\[unused-entry\]$' "$work/warned.err" || { cat "$work/warned.err"; fail "dist does not show the patch's warnings"; }
(cd "$work/warned" && sha256sum PatchSetup.exe Patch.zip README.txt SHA256SUMS) >"$work/warned.sums"
if STRICT=1 PATCH=$work/warned-patch DIST_DIR=$work/warned DIST_BUILD_DIR=$work/build-2 tools/dist >/dev/null 2>"$work/strict.err"; then
  fail "STRICT=1 releases a patch with warnings"
fi
grep -q 'extra.txt' "$work/strict.err" || { cat "$work/strict.err"; fail "STRICT=1 does not say what it refused"; }
(cd "$work/warned" && sha256sum -c --quiet "$work/warned.sums") || fail "a refused release changed the one before"
[ ! -e "$work/warned.new" ] || fail "a refused release left its folder behind"
echo "ok: warnings shown, STRICT=1 refuses them and leaves the previous release as it was"

# A throwaway self-signed code-signing certificate, with a password on its key.
printf 'throwaway-%s' "$RANDOM$RANDOM" >"$work/pass"
openssl req -x509 -newkey rsa:2048 -days 2 -subj "/CN=PatchSetup test signing" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -passout "file:$work/pass" -out "$work/cert.pem" 2>/dev/null
PATCHSETUP_SIGN_CERT=$work/cert.pem PATCHSETUP_SIGN_KEY=$work/key.pem PATCHSETUP_SIGN_PASSFILE=$work/pass \
  DIST_DIR=$work/signed DIST_BUILD_DIR=$work/build-1 tools/dist >"$work/log3" 2>&1
grep -q "$(cat "$work/pass")" "$work/log3" && fail "the key's password was printed"
grep -q "signed" "$work/log3" || fail "no word of the signature"
exe=$work/signed/PatchSetup.exe
osslsigncode verify -CAfile "$work/cert.pem" -in "$exe" >"$work/verify" 2>&1 || { cat "$work/verify"; fail "signature does not verify"; }
echo "ok: signature verifies against the throwaway root"
# One byte changed in the middle of the program must break the signature.
cp "$exe" "$work/edited.exe"
size=$(stat -c %s "$work/edited.exe")
printf '\x5a' | dd of="$work/edited.exe" bs=1 seek=$((size / 3)) conv=notrunc status=none
cmp -s "$exe" "$work/edited.exe" && printf '\xa5' | dd of="$work/edited.exe" bs=1 seek=$((size / 3)) conv=notrunc status=none
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/edited.exe" >/dev/null 2>&1; then
  fail "an edited byte still verifies"
fi
echo "ok: an edited byte breaks the signature"
# The signed program still does its job: the demo's scripted run, under Wine.
if [ -f build/win32/demo/demo_driver.exe ]; then
  chmod a+rx "$work"
  DEMO_EXE=$exe DEMO_PACKAGE=$work/signed/Patch.zip DEMO_DIR=$work/demo tools/demo/run >"$work/demo.log" 2>&1 ||
    { cat "$work/demo.log"; fail "the signed exe does not install the sample patch"; }
  grep -q "Installation successful finished !" "$work/demo.log" || fail "no success line from the signed exe"
  echo "ok: the signed exe installs the sample patch under Wine"
else
  echo "skipped: build/win32 has no demo driver: the signed run under Wine"
fi
# Packages that are not its own, against the signed exe, in the demo's prefix.
e2e=build/win32/tests/bin/wizard_e2e.exe
if [ -f build/win32/demo/demo_driver.exe ] && [ -f "$e2e" ]; then
  home=$work/demo/wine
  tools/wine-env start "$home"
  set +e
  tools/wine-env run "$home" env PS_BOUND_SETUP_EXE="$exe" PS_BOUND_PACKAGE="$work/signed/Patch.zip" \
    wine "$e2e" --gtest_filter='Packages/Binding.*' </dev/null >"$work/binding.log" 2>&1
  rc=$?
  set -e
  tools/wine-env stop "$home"
  [ $rc = 0 ] || { cat "$work/binding.log"; fail "the signed exe took a package that is not its own"; }
  echo "ok: the signed exe refuses a changed, truncated, swapped and late-replaced package under Wine"
else
  echo "skipped: build/win32 has no end-to-end tests: the refusals of the signed exe under Wine"
fi
echo "dist: all checks passed"
