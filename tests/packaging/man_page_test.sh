#!/usr/bin/env bash
# man_page_test.sh PROGRAM PAGE: PAGE (roff) documents every long option PROGRAM's --help lists,
# and renders without a warning. The options are read from --help now, so an option added to the
# program without a word in its page fails here.
set -euo pipefail
program=$1 page=$2
failed=0

# Each option the help defines starts its line ("  --wait SECONDS ...", "  -h, --help ...").
options=$("$program" --help | sed -nE \
    's/^[[:space:]]+(-[[:alnum:]],[[:space:]]?)?(--[[:alnum:]][[:alnum:]-]*).*/\2/p' | sort -u)
if [ -z "$options" ]; then
    echo "FAIL: $program --help lists no option"
    exit 1
fi
count=0
for option in $options; do
    count=$((count + 1))
    # Named in bold (as the page's option list and its mentions write it), whole: --simulate is
    # not documented by --simulate-devices.
    if ! grep -qE -- "\\\\fB${option}(\\\\fR|[^[:alnum:]-])" "$page"; then
        echo "FAIL: $option (in $(basename "$program") --help) is not in $(basename "$page")"
        failed=1
    fi
done
echo "$count options of $(basename "$program") --help checked"

warnings=$(groff -ww -z -man "$page" 2>&1)
if [ -n "$warnings" ]; then
    echo "FAIL: groff warns on $(basename "$page"):"
    echo "$warnings"
    failed=1
fi
exit "$failed"
