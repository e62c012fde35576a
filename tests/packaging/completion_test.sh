#!/usr/bin/env bash
# completion_test.sh COMPLETIONS_DIR BRENVO_FLASH BRENVO_IMAGE: completes words as bash would
# (the function called with COMP_WORDS split at bash's word breaks, COMP_LINE and COMP_POINT)
# and compares COMPREPLY with what is expected.
set -euo pipefail
completions=$(realpath "$1") flash=$(realpath "$2") image=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs"
touch "$work/firmware.hex" "$work/firmware.bin" "$work/report.json"
cd "$work"
failed=0

# complete SCRIPT FUNCTION LINE: COMPREPLY, sorted, one a line.
complete_line() {
    bash --norc --noprofile -c '
        source "$1"
        COMP_LINE=$3 COMP_POINT=${#3}
        # bash breaks words at blanks and at = and :, which stand as words of their own.
        read -ra COMP_WORDS <<<"$(sed -E "s/([=:])/ \\1 /g" <<<"$3")"
        [[ $3 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        "$2"
        printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$@"
}

# expect SCRIPT FUNCTION LINE EXPECTED...: COMPREPLY is exactly EXPECTED.
expect() {
    local script=$1 function=$2 line=$3
    shift 3
    local got wanted
    got=$(complete_line "$completions/$script" "$function" "$line")
    wanted=$(printf '%s\n' "$@" | sort)
    if [ "$got" != "$wanted" ]; then
        echo "FAIL: '$line' completes to [${got//$'\n'/ }], expected [${wanted//$'\n'/ }]"
        failed=1
    fi
}

f="$flash"
expect brenvo-flash _brenvo_flash "$f --sim-f" --sim-fault
expect brenvo-flash _brenvo_flash "$f --simulate-" --simulate-devices
expect brenvo-flash _brenvo_flash "$f --simulate=" realistic fast
expect brenvo-flash _brenvo_flash "$f --simulate=f" fast
expect brenvo-flash _brenvo_flash "$f --sim-fault no-" no-reply
expect brenvo-flash _brenvo_flash "$f --sim-fault s" split-at-dle stay-away
expect brenvo-flash _brenvo_flash "$f --sim-fault bad-crc:" \
    version erase program verify run-app enter-boot
expect brenvo-flash _brenvo_flash "$f --sim-fault unplug:r" run-app
expect brenvo-flash _brenvo_flash "$f --sim-fault sim-2=bl" block-writes
expect brenvo-flash _brenvo_flash "$f --simulate firm" firmware.bin firmware.hex
expect brenvo-flash _brenvo_flash "$f --json r" report.json
expect brenvo-flash _brenvo_flash "$f --log-dir " logs
expect brenvo-flash _brenvo_flash "$f --wait " ""

# Every option the help defines completes from its first letters.
options=$("$flash" --help | sed -nE \
    's/^[[:space:]]+(-[[:alnum:]],[[:space:]]?)?(--[[:alnum:]][[:alnum:]-]*).*/\2/p')
[ -n "$options" ] || { echo "FAIL: brenvo-flash --help lists no option"; failed=1; }
all=$(complete_line "$completions/brenvo-flash" _brenvo_flash "$f --")
for option in $options; do
    grep -qx -- "$option" <<<"$all" || { echo "FAIL: $option does not complete"; failed=1; }
done

i="$image"
expect brenvo-image _brenvo_image "$i " build info --help --version
expect brenvo-image _brenvo_image "$i b" build
expect brenvo-image _brenvo_image "$i build firmware.hex --" --merge --region --help
expect brenvo-image _brenvo_image "$i build firmware.hex -o firmware.b" firmware.bin
expect brenvo-image _brenvo_image "$i info f" firmware.bin firmware.hex

[ "$failed" -eq 0 ] && echo "completions as expected"
exit "$failed"
