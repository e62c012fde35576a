#!/usr/bin/env bash
# On the host, before the guest boots: gives the guest's Wine checks (checks/11-wine-*) a wine
# prefix on the writable share. The prefix is made once in DIR/wineprefix (wineboot -i, with
# winebus reading hidraw nodes and no display driver) and reused by later runs; each run gets a
# fresh copy in SHARE/wineprefix, since the guest's Wine writes into it. Does nothing when there
# is no Windows build of brenvo-flash: the Wine checks then skip.
#
#   scripts/kernel/wine-prefix.sh DIR SHARE
set -euo pipefail
dir=$1
share=$2
tree=$(cd "$(dirname "$0")/../.." && pwd)
if [ ! -f "$tree/build-windows/bin/brenvo-flash.exe" ]; then
    echo "== no build-windows/bin/brenvo-flash.exe: the Wine checks will skip"
    exit 0
fi
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
started=$SECONDS
# Made again for another Wine: the guest's Wine would otherwise update the prefix itself, slowly.
stamp="$("$wine" --version)"
if [ "$(cat "$WINEPREFIX/.brenvo-ready" 2>/dev/null)" != "$stamp" ]; then
    echo "== making the guest's wine prefix in $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    "$wine" wineboot -i </dev/null >/dev/null 2>&1
    # winebus presents hidraw nodes (it leaves them alone by default, and the input and SDL
    # sources would only add noise), and no window system is needed in the guest.
    winebus='HKLM\System\CurrentControlSet\Services\winebus'
    "$wine" reg add "$winebus" /v DisableHidraw /t REG_DWORD /d 0 /f >/dev/null
    "$wine" reg add "$winebus" /v DisableInput /t REG_DWORD /d 1 /f >/dev/null
    "$wine" reg add "$winebus" /v 'Enable SDL' /t REG_DWORD /d 0 /f >/dev/null
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
    "$wineserver" -w
    echo "$stamp" >"$WINEPREFIX/.brenvo-ready"
fi
rm -rf "$share/wineprefix"
cp -a "$WINEPREFIX" "$share/wineprefix"
echo "== wine prefix ready in $((SECONDS - started)) s"
