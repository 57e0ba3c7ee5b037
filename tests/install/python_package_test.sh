#!/usr/bin/env bash
# The Python package as pip users get it, offline, everything in a temporary
# folder: a user install (`pip install --user`, into the temporary home), then
# a virtual environment over the system's site-packages (NumPy from there,
# and the user install visible too), `pip install --no-build-isolation
# SOURCE`, the package and the `sfilter` command used from outside the source
# tree, a wheel from `python -m build`, and `pip uninstall`. An interpreter
# without NumPy or wheel is refused in one line that names it.
#
#   python_package_test.sh SOURCE_DIR PYTHON
set -euo pipefail
source_dir=$(realpath "$1")
python=$2

source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
# Offline and quiet: no index, no cache in the home folder, no version check.
export PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1 PIP_ROOT_USER_ACTION=ignore
unset PYTHONPATH SFILTER_PLUGIN
cd "$scratch"

echo "== an interpreter without NumPy and wheel is refused in one line"
# A virtual environment without the system's site-packages lacks both.
"$python" -m venv bare
if bare/bin/python "$source_dir/setup.py" --version >refused.txt 2>&1; then
  fail "setup.py ran under an interpreter without NumPy"
fi
[ "$(wc -l < refused.txt)" -eq 1 ] || fail "setup.py said more than one line: $(cat refused.txt)"
grep -qF "error: $scratch/bare/bin/python has no numpy, wheel (bdist_wheel); " refused.txt \
  || fail "the refusal does not name the interpreter and what it lacks: $(cat refused.txt)"
grep -qF -- "/usr/bin/python3 -m pip install --user --break-system-packages --no-build-isolation ." \
  refused.txt || fail "the refusal does not name the interpreter to use: $(cat refused.txt)"
rm -rf bare

echo "== pip install --user, into the temporary home"
"$python" -m pip install --user --break-system-packages --no-build-isolation "$source_dir" \
  >pip-user.log 2>&1 || { cat pip-user.log; fail "pip install --user failed"; }
[ -x "$HOME/.local/bin/sfilter" ] || fail "pip install --user made no ~/.local/bin/sfilter"
"$HOME/.local/bin/sfilter" version | grep -q "^plug-in: $HOME/.local/lib/python3.*/site-packages/sfilter/sfilter_plugin.so$" \
  || fail "the user install's sfilter does not load its own plug-in: $("$HOME/.local/bin/sfilter" version)"

echo "== pip install into a virtual environment, the user install visible"
"$python" -m venv --system-site-packages env
env/bin/python -c "import sfilter" || fail "the environment does not see the user install"
env/bin/pip install --no-build-isolation "$source_dir" >pip-install.log 2>&1 \
  || { cat pip-install.log; fail "pip install failed"; }
compgen -G "env/lib/python3*/site-packages/sfilter/__init__.py" >/dev/null \
  || { cat pip-install.log; fail "pip did not install into the environment"; }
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

echo "== the environment's sfilter command runs the packaged program"
package=$(cd "$scratch" && compgen -G "env/lib/python3*/site-packages/sfilter")
[ "$(env/bin/sfilter --version | head -n1)" = "sfilter $(head -n1 "$source_dir/VERSION")" ] \
  || fail "env/bin/sfilter --version: $(env/bin/sfilter --version)"
env/bin/sfilter version | grep -qx "plug-in: $scratch/$package/sfilter_plugin.so" \
  || fail "env/bin/sfilter does not load the environment's plug-in: $(env/bin/sfilter version)"
# A moving average of two over four samples: exact in binary32.
printf '\x00\x00\x80\x3f\x00\x00\x00\x40\x00\x00\x40\x40\x00\x00\x80\x40' > four.raw
env/bin/sfilter filter --quiet --b 0.5,0.5 --a 1 --channels 1 four.raw four-out.raw \
  || fail "env/bin/sfilter filter failed"
[ "$(od -An -v -tx4 four-out.raw | tr -s ' ' ' ')" = " 3f000000 3fc00000 40200000 40600000" ] \
  || fail "env/bin/sfilter filter gave $(od -An -v -tx4 four-out.raw)"
# The program's exit statuses are the command's: 1 for a failed run, 2 for a
# command line it refuses.
for case in "1:filter --quiet --b 0.5 --a 1 --channels 1 missing.raw out.raw" "2:no-such-verb"; do
  status=0
  # shellcheck disable=SC2086 # the arguments are words
  env/bin/sfilter ${case#*:} 2>/dev/null || status=$?
  [ "$status" -eq "${case%%:*}" ] || fail "env/bin/sfilter ${case#*:} exited $status, not ${case%%:*}"
done

echo "== a wheel with python -m build"
(cd "$source_dir" && "$python" -m build --no-isolation --wheel --outdir "$scratch/dist") >build.log 2>&1 \
  || { cat build.log; fail "python -m build failed"; }
wheel=$(compgen -G "dist/sfilter-*.whl") || fail "no wheel made"
"$python" -m zipfile -l "$wheel" | awk 'NR > 1 {print $1}' | sort > wheel.txt
for pattern in 'sfilter/_host\.cpython-.*\.so' 'sfilter/sfilter_plugin\.so' 'sfilter/libzq\.so\..*' \
               'sfilter/_version\.py' 'sfilter/sfilter' '_sfilter_program\.py' \
               'sfilter-.*\.dist-info/METADATA' 'sfilter-.*\.dist-info/entry_points\.txt'; do
  grep -qx "$pattern" wheel.txt || fail "the wheel holds nothing like $pattern"
done
# Every module of the package folder, with nothing kept in a list.
for module in "$source_dir"/python/sfilter/*.py; do
  grep -qx "sfilter/$(basename "$module")" wheel.txt || fail "the wheel lacks $(basename "$module")"
done

echo "== pip uninstall"
env/bin/pip uninstall -y sfilter >/dev/null
compgen -G "env/lib/python3*/site-packages/*sfilter*" && fail "pip uninstall left files behind"
[ -e env/bin/sfilter ] && fail "pip uninstall left env/bin/sfilter behind"
"$python" -m pip uninstall --break-system-packages -y sfilter >/dev/null
[ -e "$HOME/.local/bin/sfilter" ] && fail "pip uninstall left ~/.local/bin/sfilter behind"
if env/bin/python -c "import sfilter" 2>/dev/null; then fail "sfilter still imports after pip uninstall"; fi
echo "python package: all checks passed"
