#!/usr/bin/env bash
# station-tmux-check.sh CLI: runs `station` on three simulated devices in a
# terminal (tmux, a server of its own), and checks what a person sees: one line
# per slot redrawn in place while the jobs write, and a tally under them; after
# Ctrl-C each slot's line ends "aborted: Write firmware...User abort.", the
# summary follows and the exit status is 1.
set -euo pipefail
cli=$(realpath "$1")
work=$(mktemp -d)
socket="vela-station-$$"
# The narrow terminal's server is one of its own: a server being ended may still
# hold the first one's socket.
narrow="vela-station-narrow-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  tmux -L "$narrow" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
head -c 262144 /dev/urandom >ui.bin

tmux -L "$socket" new-session -d -x 100 -y 20 \
  "VELA_SIM_DEVICES=3 VELA_SIM_LATENCY_MS=3 '$cli' --simulate station --ui ui.bin; echo \"rc=\$?\"; sleep 60"

pane() { tmux -L "$socket" capture-pane -p; }
wait_for() {
  for _ in $(seq 300); do
    if pane | grep -qE "$1"; then return 0; fi
    sleep 0.1
  done
  echo "not shown within 30 s: $1"
  pane
  exit 1
}

# The simulated bus's serial numbers: the demo device's, then SIM0002, ...
serial_of() { if (($1 == 0)); then echo A1B2C3; else echo "SIM000$(($1 + 1))"; fi; }

# All three writing at once.
wait_for '#2  SIM0003  Write firmware\.\.\.  [0-9]+%'
wait_for '#0  A1B2C3  Write firmware\.\.\.  [0-9]+%'
shot=$(pane)
echo "$shot"
for slot in 0 1 2; do
  n=$(grep -c "sim#vela#$slot  $(serial_of "$slot")  " <<<"$shot" || true)
  [[ $n == 1 ]] || { echo "slot $slot shown on $n lines (not redrawn in place)"; exit 1; }
done
grep -qE '^passed 0, failed 0, running 3' <<<"$shot" || { echo "no tally line"; exit 1; }
[[ $(head -n1 <<<"$shot") == '\\?\sim#vela#0  A1B2C3  Write firmware...'* ]] ||
  { echo "the first line is not the first slot's"; exit 1; }

tmux -L "$socket" send-keys C-c
wait_for '^rc='
shot=$(pane)
echo "$shot"
for slot in 0 1 2; do
  grep -qF "sim#vela#$slot  $(serial_of "$slot")  aborted: Write firmware...User abort." <<<"$shot" ||
    { echo "slot $slot not aborted in the write"; exit 1; }
done
grep -qF 'station: passed 0, failed 0, aborted 3' <<<"$shot" || { echo "no summary"; exit 1; }
grep -qx 'rc=1' <<<"$shot" || { echo "exit status is not 1"; exit 1; }

# More slots than rows, on a narrow terminal: the view keeps within the window
# (nothing scrolls into the history while it runs), the slots in their natural
# order, a line for those not shown, the tally last, and cut lines keep their ends.
tmux -L "$socket" kill-server 2>/dev/null || true
socket=$narrow
tmux -L "$socket" new-session -d -x 40 -y 12 \
  "VELA_SIM_DEVICES=30 VELA_SIM_LATENCY_MS=20 '$cli' --simulate station --ui ui.bin; echo \"rc=\$?\"; sleep 60"
wait_for '^\.\.\. 21 more slots \([0-9]+ running\)$'
wait_for 'Write firmware|KiB/s'
sleep 1
shot=$(pane)
echo "$shot"
history=$(tmux -L "$socket" display -p '#{history_size}')
[[ $history == 0 ]] || { echo "the view scrolled $history lines into the history"; exit 1; }
mapfile -t lines <<<"$shot"
for i in $(seq 0 8); do
  [[ ${lines[$i]} == '\\?\sim#vela#'"$i"'  '* ]] || { echo "line $i is not slot $i: ${lines[$i]}"; exit 1; }
  ((${#lines[$i]} < 40)) || { echo "line $i is wider than the terminal"; exit 1; }
done
grep -qE '^passed 0, failed 0, running 30' <<<"${lines[10]}" || { echo "no tally last"; exit 1; }
tmux -L "$socket" send-keys C-c
wait_for '^rc='
echo "station view under tmux: ok"
