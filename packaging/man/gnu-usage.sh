#!/bin/sh
# Runs PROGRAM with the given options; its --help text comes out as help2man
# reads it best:
# - a usage of several lines in the GNU form ("Usage: ..." then "  or: ..."),
#   the only form in which help2man puts every line of it into the manual
#   page's SYNOPSIS;
# - each option without the option parser's own notes: "-h,--help" as
#   "-h, --help", and "Excludes: X", "REQUIRED", ":UINT in [1 - 9]" said in
#   words after its description ("not with X", "required", "1 to 9");
# - after the list of subcommands, the options of each subcommand that has
#   options of its own ("Options of station:"), from its own --help.
#   gnu-usage.sh PROGRAM OPTION...
program=$1
shift
if [ "$1" != "--help" ]; then
	exec "$program" "$@"
fi
"$program" "$@" | awk -v name="$(basename "$program")" -v program="$program" '
	# An option line, tidied; its notes go to "note" for its description.
	function tidy(line,    rest, gap, left, desc, n, w, i, out, mode, excl, range) {
		rest = substr(line, 3)
		desc = ""
		if (match(rest, /   +/)) {
			left = substr(rest, 1, RSTART - 1)
			desc = substr(rest, RSTART + RLENGTH)
		} else {
			left = rest
		}
		n = split(left, w, " ")
		out = w[1]
		gsub(/,/, ", ", out)
		mode = ""
		excl = ""
		range = ""
		note = ""
		for (i = 2; i <= n; i++) {
			if (w[i] == "Excludes:" || w[i] == "Needs:") {
				mode = w[i]
			} else if (w[i] == "REQUIRED") {
				note = note " (required)"
			} else if (mode == "Excludes:" && w[i] ~ /^-/) {
				excl = excl (excl == "" ? "" : " or ") w[i]
			} else if (mode == "Needs:" && w[i] ~ /^-/) {
				note = note " (with " w[i] ")"
			} else if (i == 2 && w[i] ~ /^[A-Z][A-Z]*:/) {
				# A value name with its type, as "N:UINT": the name only.
				sub(/:.*/, "", w[i])
				out = out " " w[i]
			} else if (w[i] == "in" && i + 3 <= n && w[i + 1] ~ /^\[/) {
				range = w[i + 1] " to " w[i + 3]
				gsub(/[][]/, "", range)
				i += 3
			} else {
				out = out " " w[i]
			}
		}
		if (range != "") note = note " (" range ")"
		if (excl != "") note = note " (not with " excl ")"
		if (desc == "") return "  " out
		line = "  " out "  " desc note
		note = ""
		return line
	}
	function show(line) {
		if (line ~ /^  -/) {
			print tidy(line)
		} else if (note != "" && line ~ /^      /) {
			print line note
			note = ""
		} else {
			print line
		}
	}
	# The options of each subcommand listed, where it has any besides --help.
	function subcommand_options(    i, j, cmd, line, inside, lines, count) {
		for (i = 1; i <= subcommands; i++) {
			cmd = "\"" program "\" " subcommand[i] " --help"
			inside = 0
			count = 0
			delete lines
			while ((cmd | getline line) > 0) {
				if (line ~ /^Options:$/) { inside = 1; continue }
				if (line == "") inside = 0
				if (!inside || line ~ /^  -h,--help /) continue
				lines[++count] = line
			}
			close(cmd)
			if (count == 0) continue
			print ""
			print "Options of " subcommand[i] ":"
			for (j = 1; j <= count; j++) show(lines[j])
		}
	}
	NR == 1 && /^Usage:/ { usage = 1; print; next }
	usage && $1 == name { sub(/^[ \t]+/, "  or: "); print; next }
	{ usage = 0 }
	/^Subcommands:$/ { listing = 1; print; next }
	listing && /^  [a-z]/ { subcommand[++subcommands] = $1 }
	listing && /^$/ { listing = 0; subcommand_options() }
	{ show($0) }
	END { if (listing) subcommand_options() }'
