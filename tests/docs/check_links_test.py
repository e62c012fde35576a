#!/usr/bin/env python3
"""The link check finds exactly the links the fixture marks as broken, and no other.

    check_links_test.py CHECKER FIXTURE_DIR

Each line of FIXTURE_DIR/guide.md with a link that must be reported ends with <!-- broken -->.
"""
import re
import subprocess
import sys

checker, fixture = sys.argv[1], sys.argv[2]
guide = f"{fixture}/guide.md"
with open(guide, encoding="utf-8") as text:
    expected = {number for number, line in enumerate(text, 1) if "<!-- broken -->" in line}

run = subprocess.run([sys.executable, checker, fixture, guide], capture_output=True, text=True)
print(run.stdout, end="")
reported = {int(m.group(1)) for m in re.finditer(r"^guide\.md:(\d+): ", run.stdout, re.M)}

failures = []
if run.returncode != 1:
    failures.append(f"exit code {run.returncode}, not 1")
if reported - expected:
    failures.append(f"reported, but they resolve: lines {sorted(reported - expected)}")
if expected - reported:
    failures.append(f"broken, but not reported: lines {sorted(expected - reported)}")
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
