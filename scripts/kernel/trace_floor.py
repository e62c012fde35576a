#!/usr/bin/env python3
"""Reads brenvo-flash --trace output and prints the programming's device-time floor beside the
time it took, as the program benchmark counts them on the simulated seam:

  program_s       from the first program chunk's first report to the last chunk's reply read
  floor_s         for each chunk, the device model's own time, back to back: its reports in and
                  its reply's reports out at one per REPORT_MS, and its programming at PROGRAM_MS
                  per KiB of records it carries
  ratio_to_floor  program_s / floor_s: what is left above 1 is the host's (and here the kernel's)

Usage: trace_floor.py TRACE_FILE
"""
import re
import sys

# The simulated device's realistic timing (SimTiming::Realistic).
REPORT_MS = 1.0
PROGRAM_MS_PER_KIB = 4.0

SOH, EOT, DLE = 0x01, 0x04, 0x10
CMD_PROGRAM = 3
LINE = re.compile(r"^\[\s*([0-9.]+)\] ([<>]) ((?:[0-9a-f]{2} ?)+)$")


def frames(lines, direction):
    """(first report's time, last report's time, reports, unescaped frame) of each frame sent in
    `direction` ('>' host to device, '<' back)."""
    current = None
    for line in lines:
        match = LINE.match(line.strip())
        if not match or match.group(2) != direction:
            continue
        at = float(match.group(1))
        data = [int(b, 16) for b in match.group(3).split()]
        if current is None:
            if not data or data[0] != SOH:
                continue
            current = {"start": at, "reports": 0, "bytes": [], "escaped": False}
            data = data[1:]
        current["reports"] += 1
        for byte in data:
            if current["escaped"]:
                current["bytes"].append(byte)
                current["escaped"] = False
            elif byte == DLE:
                current["escaped"] = True
            elif byte == EOT:
                yield current["start"], at, current["reports"], current["bytes"]
                current = None
                break
            else:
                current["bytes"].append(byte)


def main():
    lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
    requests = [f for f in frames(lines, ">") if f[3] and f[3][0] == CMD_PROGRAM]
    replies = [f for f in frames(lines, "<") if f[3] and f[3][0] == CMD_PROGRAM]
    if not requests or len(replies) != len(requests):
        print(f"trace_floor: {len(requests)} program chunks, {len(replies)} replies: not one each")
        return 1
    floor_ms = 0.0
    for (_, _, reports_in, frame), (_, _, reports_out, _) in zip(requests, replies):
        records = len(frame) - 1 - 2  # the command byte and the CRC are no records
        floor_ms += (reports_in + reports_out) * REPORT_MS + records * PROGRAM_MS_PER_KIB / 1024
    program_s = replies[-1][1] - requests[0][0]
    floor_s = floor_ms / 1000
    print(f"chunks={len(requests)} program_s={program_s:.3f} floor_s={floor_s:.3f} "
          f"ratio_to_floor={program_s / floor_s:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
