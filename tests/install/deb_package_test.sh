#!/usr/bin/env bash
# Builds the .deb with CPack and checks it without installing it on this
# machine (that would write into /usr): its control fields and file list, and
# the program unpacked into a temporary root, which runs from there because
# the install is relocatable.
#
#   deb_package_test.sh BUILD_DIR
set -euo pipefail
build_dir=$(realpath "$1")

source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(compgen -G "$scratch/out/sfilter_*.deb") || fail "cpack made no .deb"
echo "== $(basename "$deb")"

dpkg-deb --field "$deb" Package Version Architecture Depends
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libstdc++6 libsndfile1; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

dpkg-deb --contents "$deb" | awk '{print $6}' > "$scratch/contents.txt"
for file in ./usr/bin/sfilter ./usr/lib/sfilter/sfilter_plugin.so ./usr/include/zq/zq_plugin.h \
            ./usr/include/sfilter/host/loader.h ./usr/lib/cmake/sfilter/sfilterConfig.cmake \
            ./usr/lib/pkgconfig/sfilter.pc ./usr/share/man/man1/sfilter.1 ./usr/share/man/man1/sfilter-filter.1; do
  grep -qx "$file" "$scratch/contents.txt" || fail "the package lacks $file"
done
grep -q '^\./usr/lib/libzq\.so\.' "$scratch/contents.txt" || fail "the package lacks libzq"
# Nothing outside /usr, and nothing from the build machine's paths.
if grep -v '^\./usr/\|^\./$' "$scratch/contents.txt"; then fail "files outside /usr"; fi

echo "== unpacked into a temporary root"
dpkg-deb --extract "$deb" "$scratch/root"
mkdir "$scratch/work"
cd "$scratch/work"
"$scratch/root/usr/bin/sfilter" version | grep -qx "plug-in: $scratch/root/usr/lib/sfilter/sfilter_plugin.so" \
  || fail "the unpacked program does not load its own plug-in"
"$scratch/root/usr/bin/sfilter" demo --out demo | tail -n 3
echo "deb package: all checks passed"
