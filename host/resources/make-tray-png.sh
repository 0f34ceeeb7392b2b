#!/usr/bin/env bash
# Redraws tray.png: a rounded accent square with a white check mark, 128 × 128 RGBA.
# The PNG is committed; run this only to change the artwork (needs ImageMagick).
set -euo pipefail
cd "$(dirname "$0")"
convert -size 128x128 xc:none \
  -fill '#7B61D9' -draw 'roundrectangle 6,6 121,121 28,28' \
  -fill none -stroke white -strokewidth 13 -draw 'stroke-linecap round stroke-linejoin round polyline 36,66 56,86 93,44' \
  -define png:color-type=6 -define png:bit-depth=8 -strip PNG32:tray.png
