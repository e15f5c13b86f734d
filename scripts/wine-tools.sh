# Sourced by the scripts that run Windows programs: sets $wine (the 64-bit
# loader, which Debian keeps off PATH) and $wineserver.
wineserver=/usr/lib/wine/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)
