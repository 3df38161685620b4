#!/bin/sh
# Writes a program's manual page from its own --help, so the two never disagree.
# make-manpage.sh PROGRAM NAME "ONE-LINE SUMMARY" OUT.1.gz
set -eu
program=$1 name=$2 summary=$3 out=$4
# The manual page is in English, whatever the builder's locale (--help follows it).
export LC_ALL=en_US.UTF-8
unset LANGUAGE
version=$("$program" --version | awk '{print $2}')
{
  printf '.TH %s 1 "" "%s %s" "User Commands"\n' "$(echo "$name" | tr a-z- A-Z-)" "$name" "$version"
  printf '.SH NAME\n%s \\- %s\n' "$name" "$summary"
  printf '.SH SYNOPSIS\n.nf\n'
  # Backslashes and leading dots or quotes would be read as troff.
  "$program" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
  printf '.fi\n.SH SEE ALSO\nqvplayer(1), qvplay(1), qvdl(1), qvcrash(1), qv-lesson-server(1), qv-course(1)\n'
} | gzip -9n > "$out"
