#!/bin/sh
# Checks the built numerics library: no fused multiply-add instruction in
# it (each product must be rounded before its sum), and no instruction of a
# target's extension in a function the target's objects define under a
# global or weak name that is not the target's own. A weak inline function
# compiled there with -mavx2 could be picked by the linker for every caller,
# and fault on processors without AVX.
#
# usage: check_instructions.sh PROCESSOR OBJDUMP NM LIBRARY [MARKER OBJECT ...]
#   PROCESSOR  x86_64 or aarch64
#   MARKER     a name every function of the following objects must contain
#              (the target's register type, as in its template arguments)
set -eu
processor=$1 objdump=$2 nm=$3 library=$4
shift 4

case $processor in
  # vfmadd…, vfmsub…, vfnmadd…, vfnmsub… (FMA3 and FMA4)
  x86_64) fused='[[:space:]]vfn?m(add|sub)' ;;
  # fmadd, fmsub, fnmadd, fnmsub (scalar); fmla, fmls (vector and by element)
  aarch64) fused='[[:space:]](fn?m(add|sub)|fml[as])[[:space:]]' ;;
  *) echo "error: unknown processor $processor" >&2; exit 2 ;;
esac
count=$("$objdump" -d --no-show-raw-insn "$library" | grep -cE "$fused" || true)
if [ "$count" -ne 0 ]; then
  echo "error: $library has $count fused multiply-add instructions:" >&2
  "$objdump" -d --no-show-raw-insn "$library" | grep -E "$fused" | head -5 >&2
  exit 1
fi

status=0
marker=""
for argument in "$@"; do
  case $argument in
    *.o | *.obj) ;;
    *) marker=$argument; continue ;;
  esac
  object=$argument
  external=$(mktemp)
  "$nm" -C --defined-only "$object" | awk '$2 == "T" || $2 == "W" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' > "$external"
  strays=$("$objdump" -d -C --no-show-raw-insn "$object" | awk -v external="$external" -v marker="$marker" '
    BEGIN { while ((getline name < external) > 0) exported[name] = 1 }
    /^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); next }
    /^ +[0-9a-f]+:\t/ {
      split($0, field, "\t")
      if (field[2] ~ /^v/ && (name in exported) && index(name, marker) == 0) stray[name] = 1
    }
    END { for (name in stray) print name }')
  rm -f "$external"
  if [ -n "$strays" ]; then
    echo "error: $marker code under names the baseline code shares, in $object:" >&2
    echo "$strays" >&2
    status=1
  fi
done
exit $status
