#!/bin/sh
# The consumer project against the local repository of `make maven`, built
# and run by Debian's maven offline: plugins from /usr/share/maven-repo (the
# Debian packages' own repository), the binding from REPOSITORY, nothing from
# the network. Usage: run-consumer.sh REPOSITORY WORK_DIR. Exit 77: skipped.
set -eu
repository=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v mvn >/dev/null; then
  echo "skipped: Debian's maven is not installed"; exit 77
fi
rm -rf "$work" && mkdir -p "$work"
cp -r "$here/pom.xml" "$here/src" "$work/"
cat > "$work/settings.xml" <<SETTINGS
<settings>
  <localRepository>$work/local-repository</localRepository>
  <offline>true</offline>
  <profiles>
    <profile>
      <id>local-files</id>
      <repositories>
        <repository><id>ku</id><url>file://$repository</url></repository>
        <repository><id>debian</id><url>file:///usr/share/maven-repo</url></repository>
      </repositories>
      <pluginRepositories>
        <pluginRepository><id>debian</id><url>file:///usr/share/maven-repo</url></pluginRepository>
      </pluginRepositories>
    </profile>
  </profiles>
  <activeProfiles><activeProfile>local-files</activeProfile></activeProfiles>
  <mirrors>
    <mirror><id>no-network</id><mirrorOf>external:*,!ku,!debian</mirrorOf><url>file:///nonexistent</url></mirror>
  </mirrors>
</settings>
SETTINGS
# The artifacts: a POM that says what it is, sources and Javadoc beside the jar.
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

cd "$work"
# Offline, with file: repositories allowed: they are folders of this machine.
XDG_CACHE_HOME="$work/cache" mvn --batch-mode --quiet --offline -Daether.offline.protocols=file \
  --settings "$work/settings.xml" package exec:exec > "$work/maven.txt" 2>&1 || { cat "$work/maven.txt"; exit 1; }
# (the quiet maven still writes colour resets around the program's output)
sed 's/\x1b\[[0-9;]*m//g' "$work/maven.txt" > "$work/output.txt"
cat "$work/output.txt"
grep -q '^10 frames (' "$work/output.txt" || { echo "no 10 frames"; exit 1; }
grep -q "^loaded $work/cache/ku/natives/.*/libKuJNI.so" "$work/output.txt" ||
  { echo "the bridge did not come out of the artifact"; exit 1; }
