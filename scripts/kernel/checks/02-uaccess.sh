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
    echo "uaccess on $node in $mode mode"
    [ $mode = bootloader ] && break
    # The sim's bootloader, for the rule's second line.
    kill -TERM "$sim_pid"
    wait "$sim_pid"
    start_sim boot --fast --bootloader --serial KRN-TAG
    wait_device $BOOT KRN-TAG
done
