# The guest itself: udevd runs with the project's rule, /dev/uhid is there, and with no device
# present brenvo-flash --list says so (exit 4) through hidapi's hidraw backend.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
pidof systemd-udevd >/dev/null || fail "udevd does not run"
echo "udevd runs (pid $(pidof systemd-udevd))"
cmp "$BRENVO_TREE/packaging/70-brenvo-loader.rules" /run/udev/rules.d/70-brenvo-loader.rules ||
    fail "the rule is not installed"
echo "rule installed: /run/udev/rules.d/70-brenvo-loader.rules"
[ -c /dev/uhid ] || fail "no /dev/uhid"
echo "/dev/uhid: $(stat -c '%F %t:%T' /dev/uhid)"
run_flash --list
expect_exit 4
expect_output "no device present"
