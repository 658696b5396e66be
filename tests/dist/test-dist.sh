#!/usr/bin/env bash
# The release folder: two unsigned builds are byte-identical, and with a throwaway
# code-signing certificate the exe carries a signature that covers the file.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DIST_DIR=$work/unsigned-1 DIST_BUILD_DIR=$work/build-1 tools/dist >"$work/log1"
grep -q "unsigned" "$work/log1" || fail "an unsigned build does not say so"
DIST_DIR=$work/unsigned-2 DIST_BUILD_DIR=$work/build-2 tools/dist >/dev/null
cmp "$work/unsigned-1/PatchSetup.exe" "$work/unsigned-2/PatchSetup.exe" || fail "two unsigned builds differ"
(cd "$work/unsigned-1" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
for f in PatchSetup.exe Patch.zip README.txt SHA256SUMS; do [ -f "$work/unsigned-1/$f" ] || fail "dist lacks $f"; done
echo "ok: unsigned builds identical ($(sha256sum <"$work/unsigned-1/PatchSetup.exe" | cut -c1-16)...)"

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
  DEMO_EXE=$exe DEMO_DIR=$work/demo tools/demo/run >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the signed exe does not install the sample patch"; }
  grep -q "Installation successful finished !" "$work/demo.log" || fail "no success line from the signed exe"
  echo "ok: the signed exe installs the sample patch under Wine"
  echo "dist: 4 passed, 0 failed"
else
  echo "dist: 3 passed, 0 failed (build/win32 has no demo driver: the signed run under Wine was skipped)"
fi
