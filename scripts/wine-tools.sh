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
