#!/usr/bin/env bash
# Runs a command of the Windows build's window tests in an X server of its own, with a Wine prefix
# for these tests (made on first use): a window needs Wine's desktop process, and that process
# must start with a display.
#
#   InX.sh XVFB_RUN WINE PREFIX COMMAND [ARGS...]
# A COMMAND that ends in .exe runs under WINE; any other (a test script) gets WINE as its first
# argument.
set -euo pipefail
xvfb_run=$1 wine=$2 prefix=$3
shift 3
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES='mscoree,mshtml='
command=$1
shift
if [[ $command == *.exe ]]; then
    set -- "$wine" "$command" "$@"
else
    set -- "$command" "$wine" "$@"
fi
# The X server goes when the command ends: the prefix's Wine processes (its desktop) end first, so
# that the next test starts them again on its own display.
"$xvfb_run" -a -s "-screen 0 1024x768x24" \
    bash -c '"$@"; status=$?; wineserver -w 2>/dev/null; exit $status' run "$@"
