#!/usr/bin/env bash
# Installs the Windows installer under wine silently, as an administrator would, over an older
# version of itself, and checks what it leaves: the older version replaced (one uninstall entry),
# the programs in Program Files\Brenvo Loader (the installed brenvo-flash.exe takes the installed
# sample image through an Erase-Program-Verify on the simulated device), the Start-menu shortcut to
# the window, and the uninstall entry with the product's name, version, publisher and folder. Then
# it uninstalls silently and checks that the folder, the shortcut and the entry are gone.
#
#   WINEPREFIX=$PWD/build-windows/wineprefix tests/packaging/msi_check.sh \
#       build-windows/brenvo-loader-1.2.0-x64.msi
#
# The version checked is the one in the file's name. The prefix's wine server should run already
# (scripts/bootstrap.sh's Windows stage starts one), else each wine call starts its own. WINE
# names the wine program (default: wine). Needs msibuild (package msitools) for the older version.
set -euo pipefail

# The older version is this package with a lower version and a product code of its own, as the
# last release looks to Windows Installer: same UpgradeCode, another product.
OLDER_VERSION=0.0.1
OLDER_PRODUCT_CODE='{0F7C4B8E-3A55-4E1C-9D62-6B1E2A7C5D01}'
OLDER_PACKAGE_CODE='{0F7C4B8E-3A55-4E1C-9D62-6B1E2A7C5D02}'

msi=$(realpath "$1")
: "${WINEPREFIX:?set WINEPREFIX to the wine prefix to install into}"
export WINEPREFIX WINEDEBUG=-all
# No Mono or Gecko prompts; and winemenubuilder would copy the shortcut into this machine's own
# desktop menu.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=${WINE:-wine}
started=$SECONDS

version=$(basename "$msi")
version=${version#brenvo-loader-}
version=${version%-x64.msi}
folder="$WINEPREFIX/drive_c/Program Files/Brenvo Loader"
# Windows puts a per-machine install's shortcut into the Start menu of all users. Wine (8.0)
# resolves the installer's ProgramMenuFolder to the installing user's Start menu even then, so the
# shortcut is looked for in both.
start_menu="Microsoft/Windows/Start Menu/Programs"
start_menus=("$WINEPREFIX/drive_c/ProgramData/$start_menu"
             "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/$start_menu")
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
older=$work/brenvo-loader-$OLDER_VERSION-x64.msi
cp "$msi" "$older"
msibuild "$older" \
    -q "UPDATE Property SET Value='$OLDER_VERSION' WHERE Property='ProductVersion'" \
    -q "UPDATE Property SET Value='$OLDER_PRODUCT_CODE' WHERE Property='ProductCode'" \
    -s "Installation Database" Brenvo "x64;1033" "$OLDER_PACKAGE_CODE"
windows_msi=$("$wine" winepath -w "$msi" 2>/dev/null)
windows_older=$("$wine" winepath -w "$older" 2>/dev/null)

fail() {
    echo "msi check: $*" >&2
    exit 1
}

# The uninstall entry whose DisplayName is Brenvo Loader, as "NAME=VALUE" lines; nothing when
# there is none. reg prints each key as a paragraph: its path, then one "NAME TYPE VALUE" line per
# value.
uninstall_entry() {
    "$wine" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' |
        awk 'BEGIN { RS = "" }
             /\n +DisplayName +REG_SZ +Brenvo Loader(\n|$)/ {
                 n = split($0, lines, "\n")
                 for (i = 2; i <= n; i++) {
                     if (match(lines[i], /^ +[^ ]+ +REG_[A-Z_]+ +/)) {
                         split(lines[i], f, " ")
                         print f[1] "=" substr(lines[i], RLENGTH + 1)
                     }
                 }
             }'
}

# A run that stopped half-way may have left either installed.
"$wine" msiexec /x "$windows_msi" /qn >/dev/null 2>&1 || true
"$wine" msiexec /x "$windows_older" /qn >/dev/null 2>&1 || true

"$wine" msiexec /i "$windows_older" /qn || fail "msiexec /i of the older version exited $?"
grep -qxF "DisplayVersion=$OLDER_VERSION" <<<"$(uninstall_entry)" ||
    fail "the older version $OLDER_VERSION has no uninstall entry"
"$wine" msiexec /i "$windows_msi" /qn || fail "msiexec /i exited $?"

for file in brenvo-loader.exe brenvo-flash.exe brenvo-image.exe sample-firmware.bin \
    README-windows.txt; do
    [ -f "$folder/$file" ] || fail "$file is not in $folder"
done
"$wine" 'C:\Program Files\Brenvo Loader\brenvo-flash.exe' --simulate=fast --no-log-file -q \
    'C:\Program Files\Brenvo Loader\sample-firmware.bin' ||
    fail "the installed brenvo-flash.exe exited $? on the installed sample"

shortcut=
for menu in "${start_menus[@]}"; do
    [ -f "$menu/Brenvo Loader.lnk" ] && shortcut="$menu/Brenvo Loader.lnk"
done
[ -n "$shortcut" ] || fail "no Brenvo Loader.lnk in the Start menu: ${start_menus[*]}"
# The link keeps its target's path in UTF-16.
tr -d '\0' <"$shortcut" | grep -qF 'Program Files\Brenvo Loader\brenvo-loader.exe' ||
    fail "the Start-menu shortcut does not point at the installed brenvo-loader.exe"

entry=$(uninstall_entry)
[ "$(grep -c '^DisplayName=' <<<"$entry")" -eq 1 ] ||
    fail "not one uninstall entry for Brenvo Loader (the older version not replaced?): $entry"
for expected in "DisplayName=Brenvo Loader" "DisplayVersion=$version" "Publisher=Brenvo" \
    'InstallLocation=C:\Program Files\Brenvo Loader\'; do
    grep -qxF "$expected" <<<"$entry" ||
        fail "the uninstall entry lacks $expected; it holds: ${entry:-nothing}"
done
echo "installed over $OLDER_VERSION: $folder, $shortcut,"
echo "  the uninstall entry for Brenvo Loader $version"

"$wine" msiexec /x "$windows_msi" /qn || fail "msiexec /x exited $?"
[ ! -e "$folder" ] || fail "$folder is left after the uninstall"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is left after the uninstall"
[ -z "$(uninstall_entry)" ] || fail "the uninstall entry is left after the uninstall"
echo "msi check: upgraded, ran, uninstalled in $((SECONDS - started)) s"
