#!/usr/bin/env bash
# A package made by `patchpkg build` from the sample patch is clean for `patchpkg check`
# and installs with the real PatchSetup.exe under Wine, clicked through by the demo's
# driver: every command's file lands at its destination, and the version history grows
# by the patch version line. Then, for each error that check gives for what certainly
# fails or misplaces, a package written straight with zipfile (no check) goes to
# PatchSetup.exe, which fails exactly as the finding's text says. The installed product
# is put back afterwards.
# Usage: test_build_install.sh PATCHPKG PATCHSETUP_EXE DRIVER_EXE WINE_HOME PATCH_FOLDER
set -euo pipefail
patchpkg=$1 setup=$2 driver=$3 home=$(realpath -m "$4") patch=$(realpath "$5")
here=$(dirname "$(realpath "$0")")
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$patchpkg" ] || { echo "SKIP: no native patchpkg at $patchpkg (build the native preset first)"; exit 77; }

work=$(mktemp -d)
folder=$work/PatchSetup
mkdir -p "$folder" "$work/shots"
install_dir="$home/prefix/drive_c/Program Files (x86)/Quendrel/Pelvaro"
[ -d "$install_dir" ] || install_dir="$home/prefix/drive_c/Program Files/Quendrel/Pelvaro"
[ -f "$install_dir/Bin/Patch.txt" ] || fail "the product is not installed in $home"
cp -a "$install_dir" "$work/product"
restore() {
  rm -rf "$install_dir"
  cp -a "$work/product" "$install_dir"
  rm -rf "$work"
}
trap restore EXIT

"$patchpkg" build "$patch" -o "$folder/Patch.zip" >"$work/build.log" || { cat "$work/build.log"; fail "build gave $?"; }
"$patchpkg" check "$folder/Patch.zip" >"$work/check.log" || { cat "$work/check.log"; fail "check of the built package is not clean"; }
cp "$setup" "$folder/PatchSetup.exe"
chmod -R a+rX "$work"
chmod a+rwx "$work/shots"
cp "$install_dir/Bin/Patch.txt" "$work/history.before"

set +e
"$here/../../tools/wine-env" run "$home" wine "$driver" "Z:${folder//\//\\}" "Z:${work//\//\\}\\shots" </dev/null |
  tr -d '\r' >"$work/driver.log"
set -e
grep -q "ended with exit code 0" "$work/driver.log" && grep -q "^Installation successful finished !" "$work/driver.log" ||
  { cat "$work/driver.log"; fail "the installation did not succeed"; }

# Each command of the plan: the package's file is now the installed one.
grep '^  line [0-9]*: ' "$work/check.log" | sed 's/^  line [0-9]*: //' | while IFS= read -r item; do
  file=${item%% -> *} destination=${item#* -> }
  case $destination in "<install folder>\\"*) ;; *) fail "unexpected destination $destination" ;; esac
  installed="$install_dir/$(printf '%s' "${destination#<install folder>\\}" | tr '\\' /)"
  cmp -s "$patch/$(printf '%s' "$file" | tr '\\' /)" "$installed" || fail "$file was not installed at $destination"
done
line=$(sed -n 's/^history: appends "\(.*\)" to .*/\1/p' "$work/check.log")
{ cat "$work/history.before"; printf '%s\r\n' "$line"; } | cmp -s - "$install_dir/Bin/Patch.txt" ||
  fail "the version history did not grow by \"$line\""
echo "patchpkg build: the built package installs with PatchSetup.exe ($(grep -c '^  line ' "$work/check.log") files)"

# scenario NAME: the sample patch changed as NAME says, into $work/NAME (a folder) and
# $work/NAME.zip (written by zipfile, unchecked). Prints the finding that check gives for
# the folder: its code, then its message with line breaks as \n.
scenario() {
  python3 - "$patch" "$work/$1" "$1" <<'PY'
import os, shutil, sys, zipfile
patch, folder, name = sys.argv[1:]
shutil.copytree(patch, folder)
listing = os.path.join(folder, "Patch.txt")
text = open(listing, "rb").read()
if name == "trailing-empty-line":
    text += b"\r\n"
elif name == "empty-command":
    text = text.replace(b"\\Bin\r\n", b"\\Bin\r\n\r\n", 1)
elif name == "misspelt-placeholder":
    text = text.replace(b"readme.txt,<OSKELMAINDIR>", b"readme.txt,<OSKELMAINDR>")
elif name == "placeholder-without-backslash":
    text = text.replace(b"render.dll,<OSKELMAINDIR>\\Bin", b"render.dll,<OSKELMAINDIR>Bin")
elif name == "file-named-twice":
    text += b"render.dll,<OSKELMAINDIR>\r\n"
elif name == "product-code-form":
    text = text.replace(b"{E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}", b"E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26")
elif name in ("drive-in-name", "drive-relative-name"):
    drive = b"C:\\" if name == "drive-in-name" else b"X:"
    text = text.replace(b"render.dll,<OSKELMAINDIR>\\Bin", drive + b"render.dll,<OSKELMAINDIR>\\Bin")
elif name == "invalid-destination":
    text = text.replace(b"render.dll,<OSKELMAINDIR>\\Bin", b"render.dll,<OSKELMAINDIR>\\B|n")
elif name == "accented-name":
    text += "café.dll,<OSKELMAINDIR>\\Bin\r\n".encode()
    open(os.path.join(folder, "café.dll"), "wb").write(b"accented")
open(listing, "wb").write(text)
with zipfile.ZipFile(folder + ".zip", "w", zipfile.ZIP_DEFLATED) as z:
    for root, _, files in os.walk(folder):
        for f in sorted(files):
            path = os.path.join(root, f)
            z.write(path, os.path.relpath(path, folder))
    if name == "file-over-4-gib":
        # What every writer stores for a file over 4 GiB: sizes of 0xFFFFFFFF, which send
        # the reader to ZIP64. The folder gets a sparse file of that size for check.
        with z.open("huge.bin", "w", force_zip64=True) as f:
            f.write(b"big")
        with open(os.path.join(folder, "huge.bin"), "wb") as f:
            f.truncate(4 << 30)
if name == "file-over-4-gib":
    data = bytearray(open(folder + ".zip", "rb").read())
    at = data.rfind(b"PK\x01\x02", 0, data.rfind(b"huge.bin"))
    data[at + 20:at + 28] = b"\xff" * 8
    open(folder + ".zip", "wb").write(data)
PY
  { "$patchpkg" check "$work/$1" --json || true; } | python3 -c '
import json, sys
errors = [d for d in json.load(sys.stdin)["diagnostics"] if d["severity"] == "error"]
assert len(errors) == 1, errors
print(errors[0]["code"]); print(errors[0]["note"].replace("\n", "\\n"))'
}

# install NAME: PatchSetup.exe on $work/NAME.zip; the driver's log (status box, boxes,
# exit code) in $work/NAME.log.
install() {
  rm -rf "$folder" && mkdir -p "$folder"
  cp "$work/$1.zip" "$folder/Patch.zip" && cp "$setup" "$folder/PatchSetup.exe"
  chmod -R a+rX "$work"
  set +e
  "$here/../../tools/wine-env" run "$home" wine "$driver" "Z:${folder//\//\\}" "Z:${work//\//\\}\\shots" </dev/null |
    tr -d '\r' >"$work/$1.log"
  set -e
}

expect_finding() {  # expect_finding NAME CODE MESSAGE
  local got
  got=$(scenario "$1") || fail "$1: check did not give one error"
  [ "$got" = "$2"$'\n'"$3" ] || fail "$1: check gave \"$got\", not $2 \"$3\""
  install "$1"
}
in_log() { grep -qxF -- "$2" "$work/$1.log" || { cat "$work/$1.log"; fail "$1: no line \"$2\" from PatchSetup.exe"; }; }

empty_item='File:  OLD FILE COULD NOT BE DELETED !'
for name in trailing-empty-line empty-command; do
  code=trailing-empty-lines; [ $name = empty-command ] && code=blank-command
  expect_finding $name $code "$empty_item"
  in_log $name "$empty_item"
  in_log $name "Installation failed !"
done
[ "$(grep -c 'successful updated !' "$work/empty-command.log")" = 1 ] || fail "empty-command: a command after the empty one ran"

# The misspelt placeholder: "updated", into the user's Programs folder.
expect_finding misspelt-placeholder unknown-placeholder 'File: readme.txt successful updated !'
in_log misspelt-placeholder "File: readme.txt successful updated !"
in_log misspelt-placeholder "Installation successful finished !"
misplaced=$(find "$home/prefix/drive_c/users" -path '*/Start Menu/Programs/readme.txt' | head -1)
[ -n "$misplaced" ] && cmp -s "$misplaced" "$patch/readme.txt" || fail "misspelt-placeholder: readme.txt is not in the Programs folder"
rm -f "$misplaced"

# The installer reads the command list byte by byte: the UTF-8 name as Latin-1.
expect_finding accented-name non-ascii-name 'File: <work folder>\cafÃ©.dll -> <install folder>\Bin\cafÃ©.dll COULD NOT BE REPLACED !'
grep -q 'COULD NOT BE REPLACED !$' "$work/accented-name.log" || { cat "$work/accented-name.log"; fail "accented-name: the file was found"; }
in_log accented-name "Installation failed !"

expect_finding file-over-4-gib file-too-large 'Critical Error occured during installation !\n Installation has failed.'
grep -q '^demo: box "Critical Error occured during installation !$' "$work/file-over-4-gib.log" ||
  { cat "$work/file-over-4-gib.log"; fail "file-over-4-gib: no critical error box"; }
rm -f "$work/file-over-4-gib/huge.bin"

# No backslash after the placeholder: "<" and ">" end up in the path, an invalid name.
expect_finding placeholder-without-backslash placeholder-without-backslash \
  'File: <work folder>\render.dll -> <install folder>\<OSKELMAINDIR>Bin\render.dll COULD NOT BE REPLACED !'
grep -q '\\<OSKELMAINDIR>Bin\\render.dll COULD NOT BE REPLACED !$' "$work/placeholder-without-backslash.log" ||
  { cat "$work/placeholder-without-backslash.log"; fail "placeholder-without-backslash: the move did not fail so"; }
in_log placeholder-without-backslash "Installation failed !"

# A drive before a command's file name: the extraction strips it from an entry's name,
# the replacement joins the command's name to the work folder as it stands.
for name in drive-in-name drive-relative-name; do
  drive='C:\'; [ $name = drive-relative-name ] && drive='X:'
  expect_finding $name drive-in-name \
    "File: <work folder>\\${drive}render.dll -> <install folder>\\Bin\\${drive}render.dll COULD NOT BE REPLACED !"
  grep -qF "\\PelvaroPatch\\${drive}render.dll -> " "$work/$name.log" && grep -qF "\\Bin\\${drive}render.dll COULD NOT BE REPLACED !" "$work/$name.log" ||
    { cat "$work/$name.log"; fail "$name: the installer did not fail with the paths of the plan"; }
  in_log $name "Installation failed !"
done
# A character Windows refuses in a folder's name.
expect_finding invalid-destination invalid-destination \
  'File: <work folder>\render.dll -> <install folder>\B|n\render.dll COULD NOT BE REPLACED !'
grep -qF '\B|n\render.dll COULD NOT BE REPLACED !' "$work/invalid-destination.log" ||
  { cat "$work/invalid-destination.log"; fail "invalid-destination: the move did not fail so"; }
in_log invalid-destination "Installation failed !"

# The expected version's product code without braces: no product is ever found.
expect_finding product-code-form product-code-form 'VERSION CONFLICT !'
in_log product-code-form "VERSION CONFLICT !"
# One file named by two commands: the first moves it, the second has nothing to move.
expect_finding file-named-twice file-named-twice \
  'File: <work folder>\render.dll -> <install folder>\render.dll COULD NOT BE REPLACED !'
grep -q '\\render.dll COULD NOT BE REPLACED !$' "$work/file-named-twice.log" ||
  { cat "$work/file-named-twice.log"; fail "file-named-twice: the second command did not fail so"; }
in_log file-named-twice "Installation failed !"
echo "patchpkg check: each of its 11 predicted failures happens in PatchSetup.exe"

# patchpkg diff: OLD is the installed product as it stands, NEW the same tree with one
# file changed and one added; the patch built from the folder diff writes turns the
# installed product into NEW, byte for byte (the version history apart, which grows).
rm -rf "$install_dir" && cp -a "$work/product" "$install_dir"
cp -a "$install_dir" "$work/old" && cp -a "$install_dir" "$work/new"
printf 'a fixed readme\r\n' >"$work/new/readme.txt"
printf 'MZ an added module' >"$work/new/Bin/added.dll"
"$patchpkg" diff "$work/old" "$work/new" -o "$work/diffed" --expect "Pelvaro 5.1" \
  --product-code "{E8713D2C-6A05-4B9E-B1F4-3D07A9C58E26}" --version-line "5.1.4#made by diff" \
  >"$work/diff.out" 2>"$work/diff.err" || { cat "$work/diff.err"; fail "diff gave $? for two plain trees"; }
"$patchpkg" build "$work/diffed" -o "$work/diffed.zip" >/dev/null 2>"$work/diffed.err" ||
  { cat "$work/diffed.err"; fail "build of the folder diff wrote is not clean"; }
install diffed
grep -q "^Installation successful finished !" "$work/diffed.log" || { cat "$work/diffed.log"; fail "diff: the installation did not succeed"; }
diff -r -x Patch.txt "$work/new" "$install_dir" || fail "diff: the installed product is not NEW"
{ cat "$work/old/Bin/Patch.txt"; printf '5.1.4#made by diff\r\n'; } | cmp -s - "$install_dir/Bin/Patch.txt" ||
  fail "diff: the version history did not grow by the patch's line"
echo "patchpkg diff: its patch turns the installed product into NEW ($(grep -c , "$work/diffed/Patch.txt") lines with a comma)"
