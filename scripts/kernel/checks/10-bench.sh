# The programming's speed through the real stack beside the device's own time: Erase-Program-Verify
# of a 256 KiB image (16-byte records, as the program benchmark's first case) at the device's real
# timing, its trace read for the device-time floor (trace_floor.py). The same run on the simulated
# seam, in this guest too, is printed beside it: the difference is hidapi's, hidraw's, uhid's and
# the simulator process's. Fails only when a run fails or its trace cannot be read.
source "$BRENVO_TREE/scripts/kernel/lib.sh"
"$BRENVO_BUILD/bin/make-sample-hex" bench.hex 262144 7 || fail "no benchmark image"
"$IMAGE_TOOL" build bench.hex -o bench.bin >/dev/null || fail "the benchmark image did not build"
start_sim sim --serial KRN-BENCH
wait_device $APP KRN-BENCH
for where in kernel seam; do
    simulate=()
    [ $where = seam ] && simulate=(--simulate=realistic)
    if ! "$FLASH" --no-log-file --trace "${simulate[@]}" bench.bin >$where.out 2>$where.trace; then
        cat $where.out
        grep -v '^\[' $where.trace
        fail "the run ($where) failed"
    fi
done
kernel=$(python3 "$BRENVO_TREE/scripts/kernel/trace_floor.py" kernel.trace) || fail "$kernel"
seam=$(python3 "$BRENVO_TREE/scripts/kernel/trace_floor.py" seam.trace) || fail "$seam"
echo "through the kernel:     $kernel"
echo "on the simulated seam:  $seam"
