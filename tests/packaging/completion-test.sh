#!/usr/bin/env bash
# The bash completion of vela-manager-cli, driven as bash drives it: each case
# is a command line with the cursor at its end and the words it must offer.
#   completion-test.sh COMPLETION_FILE
set -uo pipefail

completion=$1
# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion
# shellcheck source=/dev/null
source "$completion"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
touch a.bin B.BIN c.txt ./-odd.bin
mkdir sub

failures=0
check() {
	local line=$1 want=$2
	read -r -a COMP_WORDS <<<"$line"
	[[ $line == *" " ]] && COMP_WORDS+=("")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMP_LINE=$line
	COMP_POINT=${#line}
	COMPREPLY=()
	# compopt complains outside a real completion; only COMPREPLY counts here.
	_vela_manager_cli 2>/dev/null || true
	local got
	got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd' ' -)
	if [[ $got != "$want" ]]; then
		echo "FAIL: '$line' offered '$got', expected '$want'"
		failures=$((failures + 1))
	else
		echo "ok:   '$line' -> '$got'"
	fi
}

check "vela-manager-cli " "detect update-dsp update-ui"
check "vela-manager-cli up" "update-dsp update-ui"
check "vela-manager-cli --s" "--simulate"
check "vela-manager-cli -" "-- --help --simulate --version"
check "vela-manager-cli --simulate d" "detect"
check "vela-manager-cli -- " "detect update-dsp update-ui"
check "vela-manager-cli update-dsp " "-odd.bin B.BIN a.bin sub"
check "vela-manager-cli --simulate update-ui a" "a.bin"
check "vela-manager-cli update-dsp --v" "--version"
check "vela-manager-cli update-dsp -- -" "-odd.bin"
check "vela-manager-cli update-ui a.bin " ""
check "vela-manager-cli detect " ""
check "vela-manager-cli unknown " ""

if ((failures > 0)); then
	echo "$failures completion case(s) failed"
	exit 1
fi
