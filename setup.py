"""The native half of the Python package, built by the project's CMake build.

setuptools packages the pure-Python modules from python/sfilter; the native
module, the plug-in and libzq come from CMake: this configures a build for
the interpreter running it, builds the package's targets and installs the
"python" component into the wheel's folder. Everything else (name, version,
dependencies) is in pyproject.toml.

Extra CMake arguments: the environment variable CMAKE_ARGS (split like a
shell). The CMake build folder is inside setuptools' build folder
(build-python/temp.*/cmake beside this file), kept between runs so a
rebuild is incremental.
"""

import os
import shlex
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_ext import build_ext
from setuptools.dist import Distribution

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
        self.spawn(["cmake", "--build", str(build_dir), "--target", "sfilter_python", "-j", jobs])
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
