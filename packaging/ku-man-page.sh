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
{
  echo '[COMMANDS]'
  "$ku" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p' |
  while read -r command; do
    echo ".SS \"ku $command\""
    echo '.nf'
    "$ku" "$command" --help | roff
    echo '.fi'
  done
  echo '[SEE ALSO]'
  echo 'The README of the ku package (/usr/share/doc/ku) describes the Java API.'
} > "$work/commands.h2m"
help2man --no-info --section=1 --source="ku" --name="cameras of the camera library: list, configure, capture, stream, view" \
  --include="$work/commands.h2m" --output="$work/ku.1" "$ku"
gzip -9n < "$work/ku.1" > "$out"
