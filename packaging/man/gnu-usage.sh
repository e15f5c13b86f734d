#!/bin/sh
# Runs PROGRAM with the given options; its --help text comes out with a usage of
# several lines in the GNU form ("Usage: ..." then "  or: ..."), the only form in
# which help2man puts every line of it into the manual page's SYNOPSIS.
#   gnu-usage.sh PROGRAM OPTION...
program=$1
shift
if [ "$1" != "--help" ]; then
	exec "$program" "$@"
fi
"$program" "$@" | awk -v name="$(basename "$program")" '
	NR == 1 && /^Usage:/ { usage = 1; print; next }
	usage && $1 == name { sub(/^[ \t]+/, "  or: "); print; next }
	{ usage = 0; print }'
