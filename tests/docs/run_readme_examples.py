"""Runs the code blocks of Markdown files as a reader would, so they cannot drift.

    run_readme_examples.py --build BUILD README.md [MORE.md ...]

Every fenced block whose info string is ``sh``/``bash``/``shell`` or
``python``/``py`` runs, in the order it appears; other blocks (``text`` for
output samples, and any block whose info string also holds the word
``no-test``: commands that install into the home folder, build the tree or
start servers) are listed, not run. Each file's blocks share one fresh working folder, so a block may use
what the block before it made; its python blocks share one namespace, so a
block may use the names the one before it defined (they run in one
interpreter, python_block_runner.py). Shell blocks run with ``bash -e -o
pipefail``: every command must succeed. A block still running after
BLOCK_SECONDS has failed.

The environment is a user's after the README's install commands, with every
path inside temporary folders: BUILD installed into a temporary prefix
(``cmake --install BUILD --prefix ...``) and that prefix's bin first on PATH
(the user's ``export PATH="$HOME/.local/bin:$PATH"``), the rest of PATH as
this script was given it (so ``python3`` in a shell block is whichever the
machine finds first, as a reader's would be), the Python package from
BUILD/python on PYTHONPATH, HOME a fresh folder, and ``build`` in the working
folder a link to BUILD (for blocks that show the build tree). Python blocks
run under the interpreter running this script.

A fence may be indented (a block inside a list item). Blocks are named by
their file's path inside the source tree and their line.

A build of another processor family (the AArch64 cross build) runs its
installed ``sfilter`` through an emulator: ``--emulator "qemu-aarch64 ..."``
puts a ``sfilter`` first on PATH that runs the installed one through it, and
``--shell-only`` leaves the python blocks unrun (that build has no Python
package), listing them, and with them every shell block that imports the
package, and the rest of that file, whose blocks may read what it made.

Prints one line per block and a closing "N passed, N failed"; exits 1 when
any block failed.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

SHELLS = {"sh", "bash", "shell"}
PYTHON = {"python", "py"}
# A shell block that runs Python code using the package.
IMPORTS_PACKAGE = re.compile(r"\bimport\b[^\n]*\bsfilter\b")
# A block still running after this long has hung.
BLOCK_SECONDS = 240
FENCE = re.compile(r"^(?P<indent> *)(?P<fence>`{3,}|~{3,})(?P<info>.*)$")
# Blocks are named relative to the source tree (two folders up) when inside it.
SOURCE = Path(__file__).resolve().parents[2]


@dataclass
class Block:
    file: Path
    line: int       # of the opening fence, 1-based
    info: list[str]
    code: str

    @property
    def language(self) -> str:
        return self.info[0] if self.info else ""

    @property
    def runs(self) -> bool:
        return self.language in SHELLS | PYTHON and "no-test" not in self.info

    def where(self) -> str:
        name = self.file.relative_to(SOURCE) if self.file.is_relative_to(SOURCE) else self.file
        return f"{name}:{self.line}"


def fenced_blocks(path: Path) -> list[Block]:
    """The fenced code blocks of a Markdown file, in order."""
    blocks = []
    lines = path.read_text(encoding="utf-8").splitlines()
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        fence, indent = opening["fence"], len(opening["indent"])
        closing = re.compile(rf"^ *{re.escape(fence[0])}{{{len(fence)},}}\s*$")
        j = i + 1
        while j < len(lines) and not closing.match(lines[j]):
            j += 1
        if j == len(lines):
            raise SystemExit(f"{path}:{i + 1}: code block never closed")
        body = [line[indent:] if line[:indent].isspace() else line for line in lines[i + 1:j]]
        blocks.append(Block(path, i + 1, opening["info"].split(), "\n".join(body) + "\n"))
        i = j + 1
    return blocks


def run_shell(block: Block, work: Path, env: dict[str, str]) -> str | None:
    try:
        result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block.code], cwd=work,
                                env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=BLOCK_SECONDS)
    except subprocess.TimeoutExpired as expired:
        return f"still running after {expired.timeout} s"
    if result.returncode != 0:
        return f"exit status {result.returncode}\n{result.stdout}{result.stderr}"
    return None


class PythonSession:
    """One interpreter (python_block_runner.py) that runs a file's python blocks in turn."""

    RUNNER = Path(__file__).with_name("python_block_runner.py")

    def __init__(self, work: Path, env: dict[str, str]):
        self.work, self.env = work, env
        self.process: subprocess.Popen | None = None
        self.output = work.parent / f"{work.name}-python-output.txt"

    def _start(self) -> None:
        command_read, self.command_write = os.pipe()
        self.reply_read, reply_write = os.pipe()
        with open(self.output, "ab") as output:
            self.process = subprocess.Popen(
                [sys.executable, str(self.RUNNER), str(command_read), str(reply_write)],
                cwd=self.work, env=self.env, stdin=subprocess.DEVNULL, stdout=output,
                stderr=subprocess.STDOUT, pass_fds=(command_read, reply_write))
        os.close(command_read)
        os.close(reply_write)
        self.commands = os.fdopen(self.command_write, "w", encoding="utf-8")
        self.replies = os.fdopen(self.reply_read, "r", encoding="utf-8")

    def run(self, block: Block) -> str | None:
        if self.process is None:
            self._start()
        seen = self.output.stat().st_size
        self.commands.write(json.dumps({"where": block.where(), "code": block.code}) + "\n")
        self.commands.flush()
        ready, _, _ = select.select([self.replies], [], [], BLOCK_SECONDS)
        reply = self.replies.readline() if ready else ""
        said = self.output.read_bytes()[seen:].decode(errors="replace")
        if not ready or not reply:
            problem = f"still running after {BLOCK_SECONDS} s" if not ready else "the interpreter died"
            self.close()
            return f"{problem}\n{said}"
        failure = json.loads(reply)
        return None if failure is None else f"{said}{failure}"

    def close(self) -> None:
        if self.process is not None:
            with contextlib.suppress(OSError):
                self.commands.close()
            self.process.kill()
            self.process.wait()
            self.replies.close()
            self.process = None


def user_environment(build: Path, scratch: Path, emulator: str | None = None) -> dict[str, str]:
    """A user's environment after installing BUILD, every path inside scratch;
    with an emulator, the installed program runs through it."""
    prefix = scratch / "prefix"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    home = scratch / "home"
    home.mkdir()
    programs = prefix / "bin"
    if emulator:
        programs = scratch / "emulated-bin"
        programs.mkdir()
        launcher = programs / "sfilter"
        launcher.write_text(f'#!/bin/sh\nexec {emulator} "{prefix / "bin" / "sfilter"}" "$@"\n')
        launcher.chmod(0o755)
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([str(programs), env.get("PATH", "")])
    env["PYTHONPATH"] = str(build / "python")
    env["HOME"] = str(home)
    env["PIP_NO_INDEX"] = "1"
    env.pop("SFILTER_PLUGIN", None)
    return env


def run_blocks(file: Path, work: Path, env: dict[str, str],
               shell_only: bool = False) -> tuple[int, int]:
    """Runs the file's blocks in order in work; returns (passed, failed)."""
    passed = failed = 0
    python = PythonSession(work, env)
    try:
        package_needed = False
        for block in fenced_blocks(file):
            if shell_only and block.language in SHELLS and IMPORTS_PACKAGE.search(block.code):
                package_needed = True
            if not block.runs or (shell_only and (block.language in PYTHON or package_needed)):
                print(f"-- {block.where()} {' '.join(block.info) or '(no language)'}: not run")
                continue
            started = time.monotonic()
            if block.language in SHELLS:
                failure = run_shell(block, work, env)
            else:
                failure = python.run(block)
            seconds = time.monotonic() - started
            if failure is None:
                passed += 1
                print(f"ok {block.where()} {block.language} ({seconds:.1f} s)")
            else:
                failed += 1
                print(f"FAILED {block.where()} {block.language} ({seconds:.1f} s)\n{block.code}"
                      f"--- what it said:\n{failure}")
            sys.stdout.flush()
    finally:
        python.close()
    return passed, failed


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True, help="the build tree")
    parser.add_argument("--emulator", help="the command that runs the installed program")
    parser.add_argument("--shell-only", action="store_true", help="run no python block")
    parser.add_argument("files", type=Path, nargs="+")
    arguments = parser.parse_args()
    build = arguments.build.resolve()
    for file in arguments.files:
        if not file.is_file():
            parser.error(f"{file}: no such Markdown file")

    passed = failed = 0
    scratch = Path(tempfile.mkdtemp(prefix="readme-examples-"))
    try:
        env = user_environment(build, scratch, arguments.emulator)
        for index, file in enumerate(arguments.files):
            work = scratch / f"work-{index}"
            work.mkdir()
            (work / "build").symlink_to(build)
            file_passed, file_failed = run_blocks(file.resolve(), work, env, arguments.shell_only)
            passed += file_passed
            failed += file_failed
    finally:
        with contextlib.suppress(OSError):
            shutil.rmtree(scratch)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
