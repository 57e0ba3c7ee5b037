#!/usr/bin/python3
"""Runs one benchmark script of bench/ in its quick mode on a build, in a
temporary folder of its own (its HOME, TMPDIR and the configuration folders
of dask and matplotlib there, a copy of BENCHMARKS.md as the page it
writes), and checks the page it wrote: every row measured or skipped with
its reason, the section between its markers.

usage: run_quick.py --build BUILD-DIR {user-paths,compare,thread-choice}
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The user-path rows bench/user_paths.py writes, each at least once.
USER_ROWS = [f"U{n}" for n in range(1, 15)]


def section(text, begin, end, page):
    if begin not in text or end not in text:
        sys.exit(f"{page}: no section between {begin} and {end}")
    return text.split(begin, 1)[1].split(end, 1)[0]


def check_user_rows(text, page):
    body = section(text, "<!-- user paths -->", "<!-- /user paths -->", page)
    names = set(re.findall(r"^\| (U\d+) \|", body, re.M))
    missing = [n for n in USER_ROWS if n not in names]
    if missing:
        sys.exit(f"{page}: the user-path table has no row {', '.join(missing)}")
    for line in body.splitlines():
        if line.startswith("| U") and "| — | — |" in line and "not measured: " not in line:
            sys.exit(f"{page}: a row neither measured nor skipped with a reason: {line}")
    if "<!-- notes -->" in open(os.path.join(ROOT, "BENCHMARKS.md")).read():
        section(text, "<!-- notes -->", "<!-- /notes -->", page)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("script", choices=["user-paths", "compare", "thread-choice"])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=tmp, TMPDIR=tmp, MPLCONFIGDIR=os.path.join(tmp, "mpl"),
                   DASK_CONFIG=os.path.join(tmp, "dask"),
                   DASK_ROOT_CONFIG=os.path.join(tmp, "dask-root"))
        page = os.path.join(tmp, "BENCHMARKS.md")
        shutil.copy(os.path.join(ROOT, "BENCHMARKS.md"), page)
        if args.script == "thread-choice":
            argv = [os.path.join(ROOT, "bench", "thread_choice.py"), "--quick", "--write", page]
        else:
            argv = [os.path.join(ROOT, "bench", "compare"), "--quick", "--output", page]
            if args.script == "user-paths":
                argv.append("--user-only")
        subprocess.run([sys.executable, *argv, "--build-dir", args.build], check=True, env=env,
                       input=b"", cwd=tmp)
        text = open(page).read()
        if args.script == "thread-choice":
            body = section(text, "<!-- thread choice -->", "<!-- /thread choice -->", page)
            if "Worst shapes" not in body or "| 16 | 2^14 | 2 |" not in body:
                sys.exit(f"{page}: the thread-choice table lacks its rows or its worst shapes")
        else:
            check_user_rows(text, page)
            if args.script == "compare" and "W1 alternating with scipy" not in text:
                sys.exit(f"{page}: no W1 row timed alternating with scipy")


if __name__ == "__main__":
    main()
