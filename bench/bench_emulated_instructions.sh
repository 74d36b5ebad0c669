#!/bin/sh
# NEON against portable kernels as arm64 instructions executed per pixel,
# counted under qemu-aarch64-static (its log of every translated block and
# of every block run). An indication only: an emulator counts instructions,
# not cycles, and its time says nothing about an ARM processor's.
#
# Usage: bench_emulated_instructions.sh QEMU BENCH_CONVERSION_COUNT [PIXELS]
set -eu
qemu=$1 program=$2 pixels=${3:-65536}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Instructions of a run: each block's size (from its IN: listing) times the
# times it ran (Trace lines; nochain makes every run of a block a line).
count() {
  "$qemu" -d in_asm,exec,nochain -D "$log" "$program" "$1" "$2" "$pixels" "$3" >/dev/null
  awk '/^IN:/ { block = 1; pc = ""; next }
       block && /^0x[0-9a-f]+:/ { if (pc == "") pc = substr($1, 1, length($1) - 1); n[pc]++; next }
       block && !/^0x/ { block = 0; if (pc != "") size[pc] = n[pc]; delete n }
       /^Trace/ { split($0, f, "/"); p = f[2]; sub(/^0*/, "", p); total += size["0x" p] }
       END { printf "%d\n", total }' "$log"
}
per_pixel() { # format set: instructions of two more conversions, per pixel
  one=$(count "$1" "$2" 1) three=$(count "$1" "$2" 3)
  awk -v a="$one" -v b="$three" -v p="$pixels" 'BEGIN { printf "%.2f", (b - a) / (2 * p) }'
}
echo "arm64 instructions per pixel under qemu-aarch64-static, $pixels-pixel frames (an indication, not a benchmark)"
printf '%-8s %10s %10s %8s\n' format portable NEON ratio
for f in 0:Mono8 1:Mono16 4:Rgb24 6:Yuv411 7:Yuv422 8:Yuv444 10:Rgba32 11:Bgra32; do
  ord=${f%%:*} name=${f#*:}
  p=$(per_pixel "$ord" portable) n=$(per_pixel "$ord" neon)
  awk -v name="$name" -v p="$p" -v n="$n" 'BEGIN { printf "%-8s %10.2f %10.2f %7.1fx\n", name, p, n, p / n }'
done
