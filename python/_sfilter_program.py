"""The `sfilter` command of a pip install: runs the sfilter program the wheel
holds in the sfilter package folder, beside the plug-in and libzq it loads.

The program replaces this process, so its output, signals and exit status are
the command's own. A module of its own, outside the package, so that starting
the program does not import the package (and NumPy).
"""

import importlib.util
import os
import sys
from pathlib import Path


def main() -> None:
    spec = importlib.util.find_spec("sfilter")
    if spec is None or not spec.submodule_search_locations:
        sys.exit("sfilter: the sfilter package is not installed for " + sys.executable)
    program = Path(next(iter(spec.submodule_search_locations))) / "sfilter"
    try:
        os.execv(program, [sys.argv[0], *sys.argv[1:]])
    except OSError as error:
        sys.exit(f"sfilter: cannot run {program}: {error.strerror}")


if __name__ == "__main__":
    main()
