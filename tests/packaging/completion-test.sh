#!/usr/bin/env bash
# The bash completion of vela-manager-cli, driven as bash drives it: each case
# is a command line with the cursor at its end and the words it must offer. With
# the program given, every option and command its --help names must be offered.
#   completion-test.sh COMPLETION_FILE [PROGRAM]
set -uo pipefail

completion=$1
program=${2-}
[[ -z $program ]] || program=$(realpath "$program")
# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion
# shellcheck source=/dev/null
source "$completion"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
touch a.bin B.BIN c.txt ./-odd.bin session.jsonl
mkdir sub

failures=0
offered() {
	local line=$1
	read -r -a COMP_WORDS <<<"$line"
	[[ $line == *" " ]] && COMP_WORDS+=("")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMP_LINE=$line
	COMP_POINT=${#line}
	COMPREPLY=()
	# compopt complains outside a real completion; only COMPREPLY counts here.
	_vela_manager_cli 2>/dev/null || true
	printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd' ' -
}
check() {
	local line=$1 want=$2
	local got
	got=$(offered "$line")
	if [[ $got != "$want" ]]; then
		echo "FAIL: '$line' offered '$got', expected '$want'"
		failures=$((failures + 1))
	else
		echo "ok:   '$line' -> '$got'"
	fi
}

check "vela-manager-cli " "detect history inspect list pack records restart station update-dsp update-ui"
check "vela-manager-cli up" "update-dsp update-ui"
check "vela-manager-cli --s" "--serial --simulate --station-name"
check "vela-manager-cli -" "-- --allow-older --allow-reinstall --device --help --journal --json --log --no-journal --quiet --record --records --replay --replay-timing --require-signed --serial --simulate --station-name --trusted-key --verbose --version --wait"
check "vela-manager-cli pack --dsp-" "--dsp-version"
check "vela-manager-cli --trusted-key " "-odd.bin B.BIN a.bin c.txt session.jsonl sub"
check "vela-manager-cli --rep" "--replay --replay-timing"
check "vela-manager-cli --simulate d" "detect"
check "vela-manager-cli -- " "detect history inspect list pack records restart station update-dsp update-ui"
check "vela-manager-cli update-dsp " "-odd.bin B.BIN a.bin sub"
check "vela-manager-cli --simulate update-ui a" "a.bin"
check "vela-manager-cli update-dsp --v" "--verbose --version"
check "vela-manager-cli update-dsp -- -" "-odd.bin"
check "vela-manager-cli update-ui a.bin " ""
check "vela-manager-cli detect " ""
check "vela-manager-cli unknown " ""
check "vela-manager-cli --replay s" "session.jsonl sub"
check "vela-manager-cli --record " "-odd.bin B.BIN a.bin c.txt session.jsonl sub"
check "vela-manager-cli --replay session.jsonl d" "detect"
check "vela-manager-cli --record x.jsonl update-dsp a" "a.bin"
check "vela-manager-cli --replay session.jsonl --replay-timing update-ui a.bin " ""
check "vela-manager-cli -- --replay " ""
check "vela-manager-cli list --p" "--paths"
check "vela-manager-cli station --u" "--ui --unique-serials"
check "vela-manager-cli station --dsp " "-odd.bin B.BIN a.bin sub"
check "vela-manager-cli station --count " ""
# The station refuses the options that choose one device or record one.
check "vela-manager-cli station --d" "--detect-only --dsp"
check "vela-manager-cli station --s" "--simulate --skip-done --station-name"
check "vela-manager-cli station --dsp a.bin --re" "--records --repeat --require-signed"
check "vela-manager-cli --simulate station --w" ""
check "vela-manager-cli --serial A1 r" "records restart"
check "vela-manager-cli --log runs.log --device usb:1-1 update-dsp a" "a.bin"
check "vela-manager-cli history --res" "--result"
check "vela-manager-cli history --result " "failed passed"
check "vela-manager-cli --records x records " "sync"
check "vela-manager-cli --journal " "-odd.bin B.BIN a.bin c.txt session.jsonl sub"

if [[ -n $program ]]; then
	help=$("$program" --help)
	name=$(basename "$program")
	# Options: each line of the help that starts with one. Commands: the plain
	# words of the usage lines.
	options=$(grep -oE '^[[:space:]]+--[a-z][a-z-]*' <<<"$help" | sed 's/^[[:space:]]*//' | sort -u)
	commands=$(awk -v name="$name" '/^(Usage:)?[[:space:]]/ && $0 ~ name {
		for (i = 1; i <= NF; i++) if ($i ~ /^[a-z][a-z-]*$/ && $i != name) print $i
	}' <<<"$help" | sort -u)
	[[ -n $options && -n $commands ]] || {
		echo "FAIL: found no options or no commands in $name --help"
		failures=$((failures + 1))
	}
	for word in $options; do
		[[ " $(offered "vela-manager-cli -") " == *" $word "* ]] || {
			echo "FAIL: --help names $word, the completion does not offer it"
			failures=$((failures + 1))
		}
	done
	for word in $commands; do
		[[ " $(offered "vela-manager-cli ") " == *" $word "* ]] || {
			echo "FAIL: --help names the command $word, the completion does not offer it"
			failures=$((failures + 1))
		}
	done
	echo "offered: every option and command of $name --help ($(echo $options $commands))"
fi

if ((failures > 0)); then
	echo "$failures completion case(s) failed"
	exit 1
fi
