#!/bin/sh
# Checks the built numerics library: no fused multiply-add instruction in
# it (each product must be rounded before its sum), and no AVX instruction
# in a function the AVX2 objects define under a global or weak name that is
# not the AVX2 code's own. A weak inline function compiled there with -mavx2
# could be picked by the linker for every caller, and fault on processors
# without AVX.
#
# usage: check_instructions.sh OBJDUMP NM LIBRARY [AVX2_OBJECT ...]
set -eu
objdump=$1 nm=$2 library=$3
shift 3

fused=$("$objdump" -d --no-show-raw-insn "$library" | grep -cE '[[:space:]]vfn?m(add|sub)' || true)
if [ "$fused" -ne 0 ]; then
  echo "error: $library has $fused fused multiply-add instructions" >&2
  exit 1
fi

status=0
for object in "$@"; do
  external=$(mktemp)
  "$nm" -C --defined-only "$object" | awk '$2 == "T" || $2 == "W" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' > "$external"
  strays=$("$objdump" -d -C --no-show-raw-insn "$object" | awk -v external="$external" '
    BEGIN { while ((getline name < external) > 0) exported[name] = 1 }
    /^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); next }
    /^ +[0-9a-f]+:\t/ {
      split($0, field, "\t")
      if (field[2] ~ /^v/ && (name in exported) && name !~ /Avx2/ && name !~ /^avx2Lanes\(\)/) stray[name] = 1
    }
    END { for (name in stray) print name }')
  rm -f "$external"
  if [ -n "$strays" ]; then
    echo "error: AVX code under names the baseline code shares, in $object:" >&2
    echo "$strays" >&2
    status=1
  fi
done
exit $status
