#!/usr/bin/env python3
"""Runs the source check over the planted tree: it must fail, and report
exactly the lines marked "EXPECT error" or "EXPECT warning" there.

Usage: run_planted.py CHECK PLANTED_TREE
"""
import os
import re
import subprocess
import sys


def expected(tree):
    want = set()
    for root, _, files in os.walk(tree):
        for f in files:
            path = os.path.join(root, f)
            rel = os.path.relpath(path, tree).replace(os.sep, "/")
            with open(path, encoding="utf-8") as fh:
                for n, line in enumerate(fh, 1):
                    m = re.search(r"//\s*EXPECT (error|warning)\s*$", line)
                    if m:
                        want.add((rel, n, m.group(1)))
    return want


def main(check, tree):
    run = subprocess.run([sys.executable, check, tree], capture_output=True, text=True)
    print(run.stdout, end="")
    print(run.stderr, end="", file=sys.stderr)
    got = set()
    for line in run.stdout.splitlines():
        m = re.match(r"(.+?):(\d+): (error|warning): ", line)
        if m:
            got.add((m.group(1), int(m.group(2)), m.group(3)))
    want = expected(tree)
    ok = True
    if run.returncode != 1:
        print("FAIL: the check exited %d on the planted tree, not 1" % run.returncode)
        ok = False
    for rel, n, kind in sorted(want - got):
        print("FAIL: not reported: %s:%d (%s)" % (rel, n, kind))
        ok = False
    for rel, n, kind in sorted(got - want):
        print("FAIL: reported but not planted: %s:%d (%s)" % (rel, n, kind))
        ok = False
    print("planted: %d expected, %d reported, %s" % (len(want), len(got), "ok" if ok else "MISMATCH"))
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
