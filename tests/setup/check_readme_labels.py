#!/usr/bin/env python3
"""Every `-L LABEL` that a document (docs/testing.md) tells the reader to pass
to ctest selects at least one test of this build tree, so no command in it
runs nothing.

    check_readme_labels.py DOCUMENT BUILD_DIR [--expect-empty LABEL...] [--not-built LABEL...]

With --expect-empty it checks itself on a fixture: it passes only if exactly
the labels named select no test. --not-built names labels whose checks this
build tree leaves out on purpose (those that install on the machine or fetch
from the network, registered only with -DKAV_SYSTEM_CHECKS=ON).
"""

import argparse
import re
import subprocess
import sys

# ctest's -L takes a regular expression; the documents name whole labels.
LABEL_OPTION = re.compile(r"\bctest\b[^\n`]*?\s-L\s+([A-Za-z0-9_-]+)")


def tests_with_label(build_dir, label):
    out = subprocess.run(["ctest", "--test-dir", build_dir, "-N", "-L", f"^{label}$"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    found = re.search(r"Total Tests:\s*(\d+)", out)
    return int(found.group(1)) if found else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("readme")
    parser.add_argument("build_dir")
    parser.add_argument("--expect-empty", nargs="*", default=[])
    parser.add_argument("--not-built", nargs="*", default=[])
    args = parser.parse_args()

    with open(args.readme, encoding="utf-8") as f:
        labels = sorted(set(LABEL_OPTION.findall(f.read())))
    if not labels:
        print(f"FAIL  {args.readme} names no ctest -L label at all: the pattern no longer matches its commands")
        return 1
    empty = set()
    for label in labels:
        if label in args.not_built:
            print(f"skip  ctest -L {label}: its checks are not registered in this build")
            continue
        count = tests_with_label(args.build_dir, label)
        print(f"{'ok  ' if count else 'FAIL'}  ctest -L {label}: {count} tests")
        if not count:
            empty.add(label)
    if args.expect_empty:
        print(f"labels without tests: {sorted(empty)}, expected {sorted(args.expect_empty)}")
        return 0 if empty == set(args.expect_empty) else 1
    return 1 if empty else 0


if __name__ == "__main__":
    sys.exit(main())
