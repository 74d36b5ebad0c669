#!/bin/sh
# A user's project made from exactly the Maven lines of the README (its
# blocks marked "<!-- maven: NAME -->": the settings file, the POM and the
# command), with the program of src/, built and run by Debian's maven offline
# against the repository of `make maven`. Fails on any warning in Maven's
# output. Usage: run-consumer.sh REPOSITORY WORK_DIR README. Exit 77: skipped.
set -eu
repository=$1
work=$2
readme=$3
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v mvn >/dev/null; then
  echo "skipped: Debian's maven is not installed"; exit 77
fi
rm -rf "$work" && mkdir -p "$work/project"
cp -r "$here/src" "$work/project/"

# The fenced block after the README's marker line for NAME.
block() {
  awk -v marker="<!-- maven: $1 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$readme"
}
for name in ku-offline.xml pom.xml command; do
  block "$name" > "$work/$name"
  [ -s "$work/$name" ] || { echo "the README has no block marked <!-- maven: $name -->"; exit 1; }
done
# The one change a user makes: the real path of the repository.
sed "s#/path/to/build/maven-repo#$repository#" "$work/ku-offline.xml" > "$work/project/ku-offline.xml"
cp "$work/pom.xml" "$work/project/pom.xml"

# The artifacts: a POM that says what it is, sources and Javadoc beside the jar, checksums beside each.
base=$repository/quillaxon/ku/1.0/ku-1.0
for part in "<groupId>quillaxon</groupId>" "<artifactId>ku</artifactId>" "<version>1.0</version>" \
            "<description>" "<name>Apache-2.0</name>"; do
  grep -qF "$part" "$base.pom" || { echo "ku-1.0.pom lacks $part"; exit 1; }
done
unzip -l "$base.jar" | grep -q 'quillaxon/natives/linux-x86_64/libKuJNI.so' || { echo "the jar lacks the bridge"; exit 1; }
unzip -l "$base-sources.jar" | grep -q 'quillaxon/camera/FrameStream.java' || { echo "no sources jar"; exit 1; }
for page in quillaxon/camera/FrameStream.html quillaxon/camera/recording/package-summary.html; do
  unzip -l "$base-javadoc.jar" | grep -q "$page" || { echo "the Javadoc jar lacks $page"; exit 1; }
done
for page in quillaxon/NativeLibraries.html quillaxon/camera/WholeFiles.html; do # public only for the project
  unzip -l "$base-javadoc.jar" | grep -q "$page" && { echo "the Javadoc jar lists the internal $page"; exit 1; }
done
for file in $(find "$repository" -type f ! -name '*.sha1' ! -name '*.md5'); do
  for sum in sha1 md5; do
    [ "$(cat "$file.$sum" 2>/dev/null)" = "$(${sum}sum < "$file" | cut -d' ' -f1)" ] ||
      { echo "$file.$sum is missing or wrong"; exit 1; }
  done
done

# The README's command, in a home of its own (Maven takes its local
# repository from the VM's user.home, not from HOME; the natives' cache from
# XDG_CACHE_HOME); every VM with -Xcheck:jni, which the launcher announces.
cd "$work/project"
HOME="$work/home" MAVEN_OPTS="-Duser.home=$work/home" XDG_CACHE_HOME="$work/cache" JDK_JAVA_OPTIONS=-Xcheck:jni \
  sh -eu "$work/command" > "$work/maven.txt" 2>&1 || { cat "$work/maven.txt"; exit 1; }
# (maven writes colour resets around the program's output)
sed -e 's/\x1b\[[0-9;]*m//g' -e '/^NOTE: Picked up JDK_JAVA_OPTIONS: -Xcheck:jni$/d' "$work/maven.txt" > "$work/output.txt"
grep -v '^\[INFO\]' "$work/output.txt" || true
if grep -qE '\[WARNING\]|\[ERROR\]|^WARNING|[Ww]arning:' "$work/output.txt"; then
  echo "warnings in maven's output:"; grep -E '\[WARNING\]|\[ERROR\]|^WARNING|[Ww]arning:' "$work/output.txt"; exit 1
fi
grep -q '^10 frames (' "$work/output.txt" || { echo "no 10 frames"; exit 1; }
grep -q "^loaded $work/cache/ku/natives/.*/libKuJNI.so" "$work/output.txt" ||
  { echo "the bridge did not come out of the artifact"; exit 1; }
