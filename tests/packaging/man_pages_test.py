#!/usr/bin/env python3
"""The generated manual pages as a reader gets them: man renders each one without a single
warning (as lintian runs it; groff where man-db is missing), the page names itself in .TH, and
its NAME line gives the whatis entry "<program> - <summary>".

Usage: man_pages_test.py PAGE.1.gz..."""
import gzip
import os
import re
import shutil
import subprocess
import sys


def main():
    pages = sys.argv[1:]
    if not pages:
        print("FAIL: no manual pages given")
        return 1
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    failures = []
    for page in pages:
        program = os.path.basename(page).split(".")[0]
        with gzip.open(page, "rt", encoding="ascii") as f:
            source = f.read()
        if not re.search(r'^\.TH %s 1 ' % re.escape(program), source, re.M):
            failures.append(f"{page}: .TH names {program} in section 1")
        if shutil.which("man"):
            cmd = ["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page]
            res = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=60)
        else:
            res = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=source,
                                 env=env, capture_output=True, text=True, timeout=60)
        if res.returncode != 0 or res.stderr.strip():
            failures.append(f"{page}: rendered with exit {res.returncode} and warnings:\n"
                            f"{res.stderr}")
        if shutil.which("lexgrog"):
            res = subprocess.run(["lexgrog", page], env=env, capture_output=True, text=True)
            if res.returncode != 0 or f'"{program} - ' not in res.stdout:
                failures.append(f"{page}: whatis entry {res.stdout.strip()!r}")
        print(("FAIL " if failures and failures[-1].startswith(page) else "ok   ") + page)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
