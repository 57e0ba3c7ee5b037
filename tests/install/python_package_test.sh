#!/usr/bin/env bash
# The Python package as pip users get it, offline, everything in a temporary
# folder: a virtual environment over the system's site-packages (NumPy from
# there), `pip install --no-build-isolation SOURCE`, the package imported and
# used from outside the source tree, a wheel from `python -m build`, and
# `pip uninstall`.
#
#   python_package_test.sh SOURCE_DIR PYTHON
set -euo pipefail
source_dir=$(realpath "$1")
python=$2

source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
# Offline and quiet: no index, no cache in the home folder, no version check.
export PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
unset PYTHONPATH SFILTER_PLUGIN
cd "$scratch"

echo "== pip install into a virtual environment"
"$python" -m venv --system-site-packages env
env/bin/pip install --no-build-isolation "$source_dir" >pip-install.log 2>&1 \
  || { cat pip-install.log; fail "pip install failed"; }
env/bin/pip show sfilter | grep -x "Version: $(head -n1 "$source_dir/VERSION")" \
  || fail "pip does not list sfilter at the source's version"

env/bin/python - "$scratch/env" "$(head -n1 "$source_dir/VERSION")" <<'PY'
import sys
from pathlib import Path

import numpy as np
import sfilter

env = Path(sys.argv[1]).resolve()
package = Path(sfilter.__file__).resolve().parent
assert env in package.parents, f"sfilter imported from {package}, not the environment"
assert sfilter.plugin_path().resolve().parent == package, sfilter.plugin_path()
assert sfilter.__version__ == sys.argv[2], f"sfilter.__version__ is {sfilter.__version__}"
# One call over the signal equals two calls carrying the state, bit for bit.
b = np.array([0.25, 0.5, 0.25], np.float32)
a = np.array([1.0, -0.5, 0.125], np.float32)
x = np.random.default_rng(1).standard_normal((300, 2)).astype(np.float32)
whole = sfilter.call(b, a, x, np.zeros((3, 2), np.float32), np.zeros((2, 2), np.float32), 0, 0)
f = sfilter.Filter(b, a, channels=2, axis=0)
parts = np.concatenate([f.process(x[:123]), f.process(x[123:])])
assert parts.tobytes() == whole.y.tobytes()
print("imported", sfilter.__version__, "from", package)
PY

echo "== a wheel with python -m build"
(cd "$source_dir" && "$python" -m build --no-isolation --wheel --outdir "$scratch/dist") >build.log 2>&1 \
  || { cat build.log; fail "python -m build failed"; }
wheel=$(compgen -G "dist/sfilter-*.whl") || fail "no wheel made"
"$python" -m zipfile -l "$wheel" | awk 'NR > 1 {print $1}' | sort > wheel.txt
for pattern in 'sfilter/_host\.cpython-.*\.so' 'sfilter/sfilter_plugin\.so' 'sfilter/libzq\.so\..*' \
               'sfilter/_version\.py' 'sfilter-.*\.dist-info/METADATA'; do
  grep -qx "$pattern" wheel.txt || fail "the wheel holds nothing like $pattern"
done
# Every module of the package folder, with nothing kept in a list.
for module in "$source_dir"/python/sfilter/*.py; do
  grep -qx "sfilter/$(basename "$module")" wheel.txt || fail "the wheel lacks $(basename "$module")"
done

echo "== pip uninstall"
env/bin/pip uninstall -y sfilter >/dev/null
if env/bin/python -c "import sfilter" 2>/dev/null; then fail "sfilter still imports after pip uninstall"; fi
compgen -G "env/lib/python3*/site-packages/sfilter*" && fail "pip uninstall left files behind"
echo "python package: all checks passed"
