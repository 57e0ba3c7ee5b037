# Sourced by the install tests: a temporary folder, removed at exit, with a
# home folder inside it so that nothing a tool does touches the real one;
# and fail, which says what went wrong and stops the test.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
mkdir "$HOME"
fail() { echo "FAIL: $*" >&2; exit 1; }
