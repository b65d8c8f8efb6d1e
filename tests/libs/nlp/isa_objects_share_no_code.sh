#!/usr/bin/env bash
# The objects of the library compiled for one instruction set (their sources' names hold "avx") must define
# none of the functions the other objects define too: the linker keeps one copy of each such function, and a
# copy built for AVX2 would then run on processors that lack it. Lists the shared names and fails when there
# are any.
#   isa_objects_share_no_code.sh LIBRARY.a
set -euo pipefail
library=$1
symbols=$(nm -A --defined-only "$library" 2>/dev/null |
  awk '$(NF-1) ~ /^[WVu]$/ && $NF != "DW.ref.__gxx_personality_v0" { split($1, at, ":"); print at[2], $NF }')
isa=$(awk '$1 ~ /avx/ { print $2 }' <<<"$symbols" | sort -u)
rest=$(awk '$1 !~ /avx/ { print $2 }' <<<"$symbols" | sort -u)
shared=$(comm -12 <(echo "$isa") <(echo "$rest") | sed '/^$/d')
if [ -n "$shared" ]; then
  echo "functions defined both for AVX2 and for every processor:" >&2
  c++filt <<<"$shared" >&2
  exit 1
fi
echo "the AVX2 objects share no function with the others"
