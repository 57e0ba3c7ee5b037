#!/usr/bin/env bash
# Installs the build tree into a temporary prefix as `cmake --install build
# --prefix P` does, moves the prefix to ~/.local of a temporary home (an
# install must not depend on where it was made), and uses it as a user and as
# a developer would: the program and its manual pages, the example host
# program built with find_package(sfilter) and with pkg-config by the commands
# the README gives, each from a fresh folder and nothing else, and a plug-in
# built against the installed headers.
#
#   install_tree_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")

source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"

cmake --install "$build_dir" --prefix "$scratch/made-here" >/dev/null
mv "$scratch/made-here" "$HOME/.local"
prefix=$HOME/.local

echo "== what the install holds"
for file in bin/sfilter lib/sfilter/sfilter_plugin.so include/zq/zq_plugin.h include/zq/zq.h \
            include/sfilter/host/loader.h include/sfilter/host/zq_array.h \
            lib/cmake/sfilter/sfilterConfig.cmake lib/cmake/sfilter/sfilterConfigVersion.cmake \
            lib/pkgconfig/sfilter.pc share/man/man1/sfilter.1; do
  [ -e "$prefix/$file" ] || fail "the install has no $file"
done
compgen -G "$prefix/lib/libzq.so.*" >/dev/null || fail "the install has no libzq"
# A manual page for each verb the program lists.
verbs=$("$prefix/bin/sfilter" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\).*/\1/p')
[ -n "$verbs" ] || fail "no verbs in sfilter --help"
for verb in $verbs; do
  page=$prefix/share/man/man1/sfilter-$verb.1
  [ -s "$page" ] || fail "no manual page for sfilter $verb"
  grep -q "^\.SH OPTIONS" "$page" || fail "sfilter-$verb.1 has no OPTIONS section"
done
grep -q "^\.TH SFILTER-FILTER" "$prefix/share/man/man1/sfilter-filter.1" || fail "sfilter-filter.1 is not titled SFILTER-FILTER"
expected_version=$(head -n1 "$source_dir/VERSION")
[ "$("$prefix/bin/sfilter" --version | head -n1)" = "sfilter $expected_version" ] || fail "sfilter --version"
"$prefix/bin/sfilter" --version | grep -qx "plug-in version: $expected_version" \
  || fail "sfilter --version does not give the plug-in's version: $("$prefix/bin/sfilter" --version)"

echo "== the moved program finds its libzq and plug-in"
work=$scratch/work
mkdir "$work"
cd "$work"
"$prefix/bin/sfilter" version | grep -qx "plug-in: $prefix/lib/sfilter/sfilter_plugin.so" \
  || fail "sfilter version does not name the installed plug-in: $("$prefix/bin/sfilter" version)"
"$prefix/bin/sfilter" demo --out demo >/dev/null

echo "== the example host program, built with find_package(sfilter) as the README says"
# A fresh folder with the example in it, as a clone has it; the commands as
# written (CMake reads the warning flags from the environment).
mkdir "$scratch/fresh"
cp -r "$source_dir/examples" "$scratch/fresh/examples"
(cd "$scratch/fresh" && CXXFLAGS="-Wall -Wextra -Wpedantic -Werror" bash -e -o pipefail -c '
  cmake -S examples/filter_signal -B build-example -DCMAKE_PREFIX_PATH=~/.local >/dev/null &&
  cmake --build build-example >/dev/null && build-example/filter_signal') > example.txt \
  || fail "the example did not build and run with find_package(sfilter)"
cat example.txt
grep -qx "plug-in $prefix/lib/sfilter/sfilter_plugin.so" example.txt || fail "the example did not load the installed plug-in"

# Its two blocks must give the bits the program gives for one run over the
# same ten samples.
python3 -c "import sys; sys.stdout.buffer.write(b'\x00\x00\x80\x3f' * 10)" > step.raw
"$prefix/bin/sfilter" filter --quiet --b 0.0144014,0.0288029,0.0144014 --a 1,-1.6329932,0.6905989 \
  --channels 1 step.raw step-out.raw
od -An -v -tx4 step-out.raw | tr -s ' ' '\n' | sed '/^$/d' > program-bits.txt
sed -n 's/^y\[[0-9]*\] = .*(\([0-9a-f]\{8\}\))$/\1/p' example.txt > example-bits.txt
[ "$(wc -l < example-bits.txt)" -eq 10 ] || fail "the example printed $(wc -l < example-bits.txt) outputs, not 10"
cmp -s program-bits.txt example-bits.txt || fail "the example's outputs differ from sfilter filter's: $(paste program-bits.txt example-bits.txt)"

echo "== the same program, built with pkg-config's flags alone and g++'s defaults"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
plugin=$(pkg-config --variable=plugin sfilter)
[ "$(realpath "$plugin")" = "$prefix/lib/sfilter/sfilter_plugin.so" ] || fail "pkg-config's plugin is $plugin"
(cd "$scratch/fresh" && bash -e -o pipefail -c '
  g++ examples/filter_signal/filter_signal.cpp -o filter_signal $(pkg-config --cflags --libs sfilter) &&
  ./filter_signal "$(pkg-config --variable=plugin sfilter)"') > example-pc.txt \
  || fail "the example did not build and run with pkg-config"
sed -n 's/^y\[[0-9]*\] = .*(\([0-9a-f]\{8\}\))$/\1/p' example-pc.txt | cmp -s - example-bits.txt \
  || fail "the pkg-config build gives other outputs: $(cat example-pc.txt)"
# Without the plug-in named, it says what it needs.
status=0
"$scratch/fresh/filter_signal" 2>usage.txt || status=$?
[ "$status" -eq 2 ] && grep -q "usage: .*PLUGIN" usage.txt || fail "filter_signal without a plug-in: $status $(cat usage.txt)"

echo "== a plug-in built against the installed headers and libzq"
mkdir "$scratch/plugin-src"
cat > "$scratch/plugin-src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(plugin_against_install LANGUAGES CXX)
find_package(sfilter REQUIRED)
add_library(copy_plugin MODULE copy_plugin.cpp)
set_target_properties(copy_plugin PROPERTIES PREFIX "")
# The host operations come from libzq; every symbol resolved at link time.
target_link_libraries(copy_plugin PRIVATE sfilter::plugin_api sfilter::zq)
target_link_options(copy_plugin PRIVATE -Wl,-z,defs)
CMAKE
cat > "$scratch/plugin-src/copy_plugin.cpp" <<'CPP'
// Returns a copy of its first input, through the host's operations.
#include "zq/zq_plugin.h"

ZQ_PLUGIN_EXPORT void jovFunction(std::int32_t outputCount, zqArray_tag** outputs,
                                  std::int32_t inputCount, const zqArray_tag** inputs) {
  if (outputCount < 1 || inputCount < 1) zqErrorAbort("copy:arguments", "one input, one output");
  outputs[0] = zqDuplicateArray(inputs[0]);
}

ZQ_PLUGIN_EXPORT void jovfilerequiredapiversion(std::int32_t* first, std::int32_t* second) {
  *first = 7;
  *second = zqApiVersionSecond;
}
CPP
cmake -S "$scratch/plugin-src" -B "$scratch/plugin-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$scratch/plugin-build" >/dev/null
required=$("$prefix/bin/sfilter" version | sed -n 's/^host interface version the plug-in requires: //p')
"$prefix/bin/sfilter" version --plugin "$scratch/plugin-build/copy_plugin.so" \
  | grep -qx "host interface version the plug-in requires: 7 ${required#* }" \
  || fail "the installed program did not load the plug-in built against the install"

echo "== without its plug-in, the program says where it looked"
mv "$prefix/lib/sfilter/sfilter_plugin.so" "$scratch/plugin-aside.so"
if "$prefix/bin/sfilter" version > missing.txt 2>&1; then fail "sfilter version ran without its plug-in"; fi
grep -qF "$prefix/lib/sfilter/sfilter_plugin.so" missing.txt || fail "the error does not name the expected plug-in: $(cat missing.txt)"
mv "$scratch/plugin-aside.so" "$prefix/lib/sfilter/sfilter_plugin.so"

echo "install tree: all checks passed"
