"""The native half of the Python package, built by the project's CMake build.

setuptools packages the pure-Python modules from python/sfilter and the
`sfilter` command's launcher (python/_sfilter_program.py); the native module,
the plug-in, libzq and the sfilter program come from CMake: this configures a
build for the interpreter running it, builds the package's targets and
installs the "python" component into the wheel's folder. Everything else
(name, version, dependencies, the command) is in pyproject.toml.

Extra CMake arguments: the environment variable CMAKE_ARGS (split like a
shell). The CMake build folder is inside setuptools' build folder
(build-python/temp.*/cmake beside this file), kept between runs so a
rebuild is incremental.
"""

from __future__ import annotations

import importlib.util
import os
import shlex
import sys
import sysconfig
from pathlib import Path


def interpreter_lacks() -> list[str]:
    """What the build needs from the interpreter running it and this one lacks.

    setuptools and wheel (bdist_wheel: pip builds a wheel even for an install)
    drive the build, NumPy is the package's one dependency (without an index
    pip could not fetch it), and Python.h is what CMake's Development.Module
    compiles the native module against. pybind11 is not asked of the
    interpreter: CMake finds Debian's pybind11-dev.
    """
    lacks = [name for name in ("setuptools", "numpy") if importlib.util.find_spec(name) is None]
    if importlib.util.find_spec("wheel") is None:
        lacks.append("wheel (bdist_wheel)")
    if not (Path(sysconfig.get_paths()["include"]) / "Python.h").is_file():
        lacks.append("Python.h")
    return lacks


def refuse_interpreter(lacks: list[str]) -> None:
    """Stops with one line, which pip shows as its build's whole output."""
    own = sys.base_prefix == "/usr" and sys.prefix == sys.base_prefix
    if own:
        advice = "install Debian's packages for it: ./scripts/install-deps"
    else:
        advice = ("build with Debian's interpreter, which ./scripts/install-deps equips: "
                  "/usr/bin/python3 -m pip install --user --break-system-packages "
                  "--no-build-isolation . (or a virtual environment made by "
                  "/usr/bin/python3 -m venv --system-site-packages)")
    print(f"error: {sys.executable} has no {', '.join(lacks)}; {advice}", file=sys.stderr)
    raise SystemExit(1)


# Before setuptools is imported: its absence is one of the things to report.
if lacks := interpreter_lacks():
    refuse_interpreter(lacks)

from setuptools import setup  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402
from setuptools.dist import Distribution  # noqa: E402

SOURCE = Path(__file__).resolve().parent


class BinaryDistribution(Distribution):
    """Holds native code, so the wheel is tagged for this interpreter and platform."""

    def has_ext_modules(self):
        return True


class CMakeBuild(build_ext):
    """Builds the package's native parts with CMake into build_lib/sfilter."""

    def run(self):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build_dir),
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            "-DBUILD_TESTING=OFF",
            "-DSFILTER_PYTHON=ON",
            *shlex.split(os.environ.get("CMAKE_ARGS", "")),
        ]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        self.spawn(configure)
        self.spawn(["cmake", "--build", str(build_dir), "--target", "sfilter_python", "sfilter",
                    "-j", jobs])
        # Stripped: the debug information stays in the CMake build folder.
        self.spawn(["cmake", "--install", str(build_dir), "--component", "python", "--strip",
                    "--prefix", str(Path(self.build_lib).resolve())])

    def get_outputs(self):
        return []


setup(
    distclass=BinaryDistribution,
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-python"}},
)
