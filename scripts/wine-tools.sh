# Sourced by the scripts that run Windows programs: sets $wine (the 64-bit
# loader, which Debian keeps off PATH) and $wineserver.
wineserver=/usr/lib/wine/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)
# Wine's menu builder turns the Start-menu entries and file types a program
# makes into .desktop files and MIME entries in the machine's home folder, which
# would outlive the test's prefix and point into it: it stays off in every test.
case ${WINEDLLOVERRIDES:-} in
  *winemenubuilder.exe=d*) ;;
  *) export WINEDLLOVERRIDES="winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}" ;;
esac

# wine_menu_traces PREFIX: the menu and desktop entries in the home folder that
# point into the Wine prefix PREFIX, one a line; none is what a test leaves.
wine_menu_traces() {
  local prefix=$1 folder
  for folder in "${XDG_DATA_HOME:-$HOME/.local/share}/applications" \
    "${XDG_DATA_HOME:-$HOME/.local/share}/desktop-directories" \
    "${XDG_CONFIG_HOME:-$HOME/.config}/menus" "${XDG_DATA_HOME:-$HOME/.local/share}/mime" \
    "$HOME/Desktop"; do
    [[ -d $folder ]] && grep -rlF -- "$prefix" "$folder" 2>/dev/null
  done
  return 0
}

# start_virtual_display: a virtual X server of this script's own on the first
# free display number, DISPLAY exported, its process id in $xvfb_pid. Windows
# tests need it before the Wine server starts: a server started without a
# display never shows a window.
start_virtual_display() {
  local display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $display_file ]] && break
    sleep 0.1
  done
  if [[ ! -s $display_file ]]; then
    rm -f "$display_file"
    echo "Xvfb did not start" >&2
    return 1
  fi
  DISPLAY=":$(head -n1 "$display_file")"
  export DISPLAY
  rm -f "$display_file"
}
