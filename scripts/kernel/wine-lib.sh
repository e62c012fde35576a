# Helpers for the Wine checks (checks/11-wine-*), sourced after lib.sh: the Windows build of
# brenvo-flash run under Wine in the guest, where winebus reads the kernel's hidraw nodes, so the
# bytes go through Wine's HID stack (SetupDi, hid.dll, ReadFile/WriteFile) and then hidraw and
# uhid. The host's scripts/kernel/wine-prefix.sh put the prefix on the share.
FLASH_EXE_SOURCE=$BRENVO_TREE/build-windows/bin/brenvo-flash.exe
export WINEPREFIX=$BRENVO_OUT/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=wine
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=wineserver
# A program started from the 9p share had pages of its code read as zeros: Wine runs it from tmpfs.
WINE_BIN=/tmp/wine-bin
FLASH_EXE=$WINE_BIN/brenvo-flash.exe
# How long brenvo-flash.exe waits for the device: winebus presents a new hidraw node (the
# bootloader after the jump, too) 3 to 13 s after it appears, more on a busy machine.
WINE_WAIT_S=120
# The guest's exit status of a check that skips (guest.sh counts it as SKIP).
SKIP_STATUS=77

if [ ! -f "$FLASH_EXE_SOURCE" ] || [ ! -d "$WINEPREFIX" ]; then
    echo "SKIP: no Windows build (build-windows/bin/brenvo-flash.exe) or no wine prefix on the share"
    exit "$SKIP_STATUS"
fi

# start_wine: once per guest boot, the wine server (persistent, so the checks share it and its
# device manager keeps winebus running between them) and wineboot's services. Their output goes
# to a file: a service holding a check's pipe open would keep the check waiting for it.
start_wine() {
    [ -f "$WINE_BIN/ready" ] && return 0
    local started=$SECONDS
    mkdir -p "$WINE_BIN"
    cp "$FLASH_EXE_SOURCE" "$FLASH_EXE"
    "$WINESERVER" -p </dev/null >>"$WINE_BIN/wine.log" 2>&1
    "$WINE" wineboot </dev/null >>"$WINE_BIN/wine.log" 2>&1 || fail "wineboot failed: $(tail -n 5 "$WINE_BIN/wine.log")"
    touch "$WINE_BIN/ready"
    echo "wine server and services started in $((SECONDS - started)) s"
}

# run_wine_flash ARGS...: brenvo-flash.exe under Wine (no log file), its output and exit code in
# $flash_out and $flash_exit, as run_flash keeps them. File names are relative to the check's
# folder (Wine's Z: drive).
run_wine_flash() {
    echo "\$ wine brenvo-flash.exe $*"
    flash_out=$("$WINE" "$FLASH_EXE" --no-log-file "$@" </dev/null 2>&1)
    flash_exit=$?
    printf '%s\n' "$flash_out" | tr -d '\r' | sed 's/^/  /'
    echo "  (exit $flash_exit)"
}

# wine_lists PID SERIAL: brenvo-flash.exe --list shows the device 04d8:PID with that serial number
# (winebus takes some seconds to present a new hidraw node); the line in $wine_line.
wine_lists() {
    local out
    out=$("$WINE" "$FLASH_EXE" --no-log-file --list </dev/null 2>&1 | tr -d '\r')
    wine_line=$(grep -F "04d8:$1" <<<"$out" | grep -F "\"$2\"") || return 1
}

# wine_wait_listed PID SERIAL
wine_wait_listed() {
    local started=$SECONDS
    wait_for "brenvo-flash.exe listing 04d8:$1 with serial $2" 60 wine_lists "$1" "$2"
    echo "brenvo-flash.exe lists it $((SECONDS - started)) s after its hidraw node: $wine_line"
}
