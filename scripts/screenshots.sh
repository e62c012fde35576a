#!/bin/bash
# Makes the documentation's pictures from the real programs on the simulated device: the loader
# window at each stage (in Xvfb), and brenvo-flash on a terminal (a tmux pseudo-terminal, its
# screen captured and drawn by ImageMagick).
#
#   scripts/screenshots.sh [BUILD_DIR [OUT_DIR]]    (defaults: build, docs/images)
#
# Needs xvfb-run, tmux and ImageMagick (installed by scripts/bootstrap.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/images}
loader=$build/bin/brenvo-loader
flash=$build/bin/brenvo-flash
for needed in "$loader" "$flash" "$build/sample/sample-firmware.bin"; do
    [ -e "$needed" ] || { echo "screenshots.sh: $needed is missing: build first" >&2; exit 2; }
done
mkdir -p "$out"
loader=$(realpath "$loader") flash=$(realpath "$flash") out=$(realpath "$out")
# The programs run in a folder of their own with the sample image in it, so that the pictures
# show its plain name, wherever the tree is.
work=$(mktemp -d)
session=brenvo-shots-$$
socket=$(mktemp -u /tmp/brenvo-tmux-XXXXXX)
text=$(mktemp)
trap 'tmux -S "$socket" kill-server 2>/dev/null || true; rm -rf "$socket" "$text" "$work"' EXIT
cp "$build/sample/sample-firmware.bin" "$work/"
cd "$work"
image=sample-firmware.bin
export XDG_CONFIG_HOME=$work  # the window's recent images stay out of the user's settings

# The window, one run per stage, each in an X server of its own.
for stage in searching connected running verified verify-failed; do
    env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR xvfb-run -a -s "-screen 0 1024x768x24" \
        "$loader" --simulate --choose "$image" --shoot-at "$stage" \
        --screenshot "$out/window-$stage.png" >/dev/null
    echo "$out/window-$stage.png"
done

# brenvo-flash on a terminal of 96 x 14: once while it programs, once at its end.
tmux -S "$socket" new-session -d -s "$session" -x 96 -y 14 \
    "bash --norc --noprofile -c 'PS1=\"\$ \"; echo \"\$ brenvo-flash --simulate sample-firmware.bin\";
     $flash --simulate $image; code=\$?; echo; echo \"exit code \$code\"; sleep 60'"
render() {  # render PNG: the pane's text now, light on dark, in a monospaced font
    # The text goes in as an argument (the system's ImageMagick policy refuses to read @files);
    # % and \ are ImageMagick's escapes there, so they are doubled.
    tmux -S "$socket" capture-pane -p -t "$session" | sed 's/\\/\\\\/g; s/%/%%/g' >"$text"
    convert -background '#1e1e1e' -fill '#e6e6e6' -font DejaVu-Sans-Mono -pointsize 14 \
        -border 12 -bordercolor '#1e1e1e' label:"$(cat "$text")" "$1"
    echo "$1"
}
shot_during=""
for _ in $(seq 600); do
    if tmux -S "$socket" capture-pane -p -t "$session" | grep -qE ' [4-9][0-9]%  [0-9]'; then
        render "$out/flash-running.png"
        shot_during=yes
        break
    fi
    sleep 0.05
done
[ -n "$shot_during" ] || { echo "screenshots.sh: no progress line seen while programming" >&2; exit 1; }
for _ in $(seq 600); do
    tmux -S "$socket" capture-pane -p -t "$session" | grep -q '^exit code' && break
    sleep 0.1
done
render "$out/flash-result.png"
