#!/bin/sh
# Usage: stream-ten-emulated.sh QEMU ARM64_JAVA KU_JAR SIMULATOR_JAR PROGRAM_JAR WORK
# Runs StreamTen in the arm64 VM under the emulator on copies of the jars in
# a fresh folder, and checks that ten frames came and that every library the
# VM mapped is an arm64 one extracted from the jars.
set -u
qemu=$1 java=$2 ku=$3 simulator=$4 program=$5 work=$6
rm -rf "$work" && mkdir -p "$work/app" "$work/cache" || exit 1
cp "$ku" "$simulator" "$program" "$work/app/" || exit 1
cd "$work" || exit 1
app=$work/app
env -u LD_LIBRARY_PATH XDG_CACHE_HOME="$work/cache" \
  "$qemu" "$java" -Xcheck:jni -XX:-UsePerfData -Djava.awt.headless=true \
  -cp "$app/$(basename "$ku"):$app/$(basename "$simulator"):$app/$(basename "$program")" example.StreamTen \
  >"$work/output.txt" 2>&1
rc=$?
cat "$work/output.txt"
[ $rc -eq 0 ] || { echo "the arm64 VM failed (exit $rc)"; exit 1; }
grep -q '^10 frames' "$work/output.txt" || { echo "no ten frames"; exit 1; }
for library in libKuJNI.so libKuAPI.so; do
  path=$(sed -n "s|^loaded \\($work/cache/ku/natives/.*/$library\\)\$|\\1|p" "$work/output.txt" | head -1)
  [ -n "$path" ] || { echo "$library was not loaded from the jars' copy in the cache"; exit 1; }
  # ELF machine 183 (0xb7): AArch64.
  machine=$(od -An -t u2 -j 18 -N 2 "$path" | tr -d ' ')
  [ "$machine" = 183 ] || { echo "$path is not an arm64 library (ELF machine $machine)"; exit 1; }
done
echo "arm64 VM under the emulator: ten frames with the jars' linux-aarch64 natives"
