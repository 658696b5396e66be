#!/usr/bin/env bash
# A package made by `patchpkg build` from the sample patch is clean for `patchpkg check`
# and installs with the real PatchSetup.exe under Wine, clicked through by the demo's
# driver: every command's file lands at its destination, and the version history grows
# by the patch version line. The installed product is put back afterwards.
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
"$here/../wine-env" run "$home" wine "$driver" "Z:${folder//\//\\}" "Z:${work//\//\\}\\shots" </dev/null |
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
