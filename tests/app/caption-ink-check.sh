#!/usr/bin/env bash
# caption-ink-check.sh SHOT.png X Y: in a picture of the window whose client area
# lies at X,Y, the caption of "..." reads like the other buttons': the darkest ink
# inside it is as dark as that inside "Detect", and its three dots show. Smoothed
# at the form's font size, one-pixel dots came out a faint grey, as if the button
# were disabled. Each button is looked at inside its edges, where the page's few
# pixels of inset into the tab control do not matter.
set -euo pipefail
shot=$1
x0=$2
y0=$3
# ink TOP: the darkest grey level (0 black .. 1 white) inside the button at
# 478,TOP (75 x 25), and how many of its pixels are darker than mid-grey.
ink() {
  local area="67x17+$((x0 + 478 + 6))+$((y0 + $1 + 6))"
  echo "$(convert "$shot" -crop "$area" +repage -colorspace Gray -format "%[fx:minima]" info:)" \
    "$(convert "$shot" -crop "$area" +repage -colorspace Gray -threshold 50% \
      -format "%[fx:round((1-mean)*w*h)]" info:)"
}
read -r detect_ink detect_pixels < <(ink 30)
read -r dots_ink dots_pixels < <(ink 61)
echo "darkest ink: Detect $detect_ink ($detect_pixels dark pixels), ... $dots_ink ($dots_pixels dark pixels)"
((detect_pixels > 0)) || { echo "no caption found on Detect: is the window where it was told to be?"; exit 1; }
awk -v d="$detect_ink" -v t="$dots_ink" 'BEGIN { exit !(t <= d + 0.1) }' ||
  { echo "the caption of ... is fainter than that of Detect"; exit 1; }
((dots_pixels >= 3)) || { echo "the caption of ... shows fewer than three dots"; exit 1; }
