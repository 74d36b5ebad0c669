#!/bin/sh
# Writes the ku(1) man page, compressed, from the tool's own help: help2man
# turns `ku --help` and `ku --version` into the page, and every command's
# `ku COMMAND --help` becomes a part of its COMMANDS section.
# Usage: ku-man-page.sh LAUNCHER OUTPUT.1.gz
set -eu
ku=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# roff: a backslash is \e, and a line may not start with a dot or an apostrophe.
roff() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"; }
# help2man formats the main help itself: given unwrapped, each option and
# command stays one paragraph (the help's own wrapping at 80 columns would
# break them into pieces). The commands' help is shown as it is, wrapped to
# 72 columns so that it fits a terminal with the page's indent.
wide="-Dpicocli.usage.width=1000"
narrow="-Dpicocli.usage.width=72"
{
  echo '[COMMANDS]'
  KU_JAVA_OPTS=$wide "$ku" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p' |
  while read -r command; do
    echo ".SS \"ku $command\""
    echo '.nf'
    KU_JAVA_OPTS=$narrow "$ku" "$command" --help | roff
    echo '.fi'
  done
  echo '[ENVIRONMENT]'
  echo '.TP'
  echo '.B KU_SIM_SCENARIO'
  echo 'A scenario file whose simulated cameras the simulator powers up instead of its built-in ones (as'
  echo '.B \-\-scenario'
  echo 'does; a bare name is one of the scenarios in /usr/share/ku/scenarios). Relative paths inside it start'
  echo "from the file's folder."
  echo '.TP'
  echo '.B KU_SIM_STATE'
  echo 'A file in which the simulated cameras keep their settings from one run to the next, as powered'
  echo 'cameras do: read at the start, written back at the stop, shared safely by several processes.'
  echo '.TP'
  echo '.B KU_JAVA_OPTS'
  echo 'Options for the Java VM that runs ku, after its own (a larger heap:'
  echo '.BR KU_JAVA_OPTS=\-Xmx1g ).'
  echo '[FILES]'
  echo '.TP'
  echo '.I /usr/share/ku/scenarios/'
  echo 'The shipped scenarios (default, unplug-while-streaming, flaky-link, light-barrier, ...), found by'
  echo '.BR "ku \-\-scenario NAME" .'
  echo '[SEE ALSO]'
  echo 'The user guide, /usr/share/doc/ku/README.md.gz (zless it), describes every command, the scenario'
  echo 'files, recordings and the Java API (package quillaxon.camera in /usr/share/java/ku.jar).'
} > "$work/commands.h2m"
KU_JAVA_OPTS=$wide help2man --no-info --section=1 --source="ku" \
  --name="cameras of the camera library: list, configure, capture, stream, view" \
  --include="$work/commands.h2m" --output="$work/ku.1" "$ku"
gzip -9n < "$work/ku.1" > "$out"
