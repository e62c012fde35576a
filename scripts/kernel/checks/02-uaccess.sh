# The project's udev rule applies to the node of a HID device without a USB parent (as uhid makes
# it) in both modes: udev tags it uaccess.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
start_sim sim --fast --serial KRN-TAG
wait_device $APP KRN-TAG
if udevadm info --attribute-walk "$node" | grep -q 'ATTRS{idVendor}'; then
    fail "the node has a USB parent: this would not show the rule's match on the HID device"
fi
for mode in application bootloader; do
    info=$(udevadm info "$node")
    grep -E '^(P|N|E: (TAGS|CURRENT_TAGS|HID_ID|HID_UNIQ))' <<<"$info" | sed 's/^/  /'
    grep -Eq '^E: TAGS=.*:uaccess:' <<<"$info" || fail "no uaccess tag on $node ($mode)"
    # That it is the project's rule that tags it, not another of the system's: without the rule
    # the same device, looked at again, has no uaccess among its current tags.
    rules=/run/udev/rules.d/70-brenvo-loader.rules
    mv "$rules" "$rules.away"
    udevadm control --reload && udevadm trigger --action=change "$node" && udevadm settle --timeout=30
    without=$(udevadm info "$node" | grep '^E: CURRENT_TAGS=')
    mv "$rules.away" "$rules"
    udevadm control --reload && udevadm trigger --action=change "$node" && udevadm settle --timeout=30
    with=$(udevadm info "$node" | grep '^E: CURRENT_TAGS=')
    echo "  without the rule: ${without:-no CURRENT_TAGS}; with it again: $with"
    [[ $without != *:uaccess:* ]] || fail "$node is tagged uaccess without the project's rule"
    [[ $with == *:uaccess:* ]] || fail "$node lost its uaccess tag"
    echo "uaccess on $node in $mode mode"
    [ $mode = bootloader ] && break
    # The sim's bootloader, for the rule's second line.
    kill -TERM "$sim_pid"
    wait "$sim_pid"
    start_sim boot --fast --bootloader --serial KRN-TAG
    wait_device $BOOT KRN-TAG
done
