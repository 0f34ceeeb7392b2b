#!/usr/bin/env bash
# Redraws the program's icons from the tray artwork: icons/app-N.png at the six sizes of the
# executable's icon group, icons/icon.ico holding those six PNGs (the group windres builds), and
# the files named for packaging. The outputs are committed; run this only to change the artwork
# (needs ImageMagick).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p icons
# Drawn once at 256 and scaled down, so every size comes from the sharpest source.
convert -size 256x256 xc:none \
  -fill '#7B61D9' -draw 'roundrectangle 12,12 243,243 56,56' \
  -fill none -stroke white -strokewidth 26 -draw 'stroke-linecap round stroke-linejoin round polyline 72,132 112,172 186,88' \
  -define png:color-type=6 -define png:bit-depth=8 -strip PNG32:icons/app-256.png
sizes=(16 32 48 64 128 256)
for n in "${sizes[@]}"; do
  [ "$n" = 256 ] || convert icons/app-256.png -resize "${n}x${n}" -define png:color-type=6 \
    -define png:bit-depth=8 -strip PNG32:"icons/app-$n.png"
done
cp icons/app-32.png icons/32x32.png
cp icons/app-128.png icons/128x128.png
cp icons/app-256.png icons/128x128@2x.png
cp icons/app-256.png icons/icon.png

# icon.ico: a directory of six 32-bit entries, each image stored as PNG.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
{
  le16 0; le16 1; le16 ${#sizes[@]}
  offset=$((6 + 16 * ${#sizes[@]}))
  for n in "${sizes[@]}"; do
    bytes=$(stat -c %s "icons/app-$n.png")
    dim=$((n == 256 ? 0 : n))
    printf "\\x$(printf %02x $dim)\\x$(printf %02x $dim)\\x00\\x00"
    le16 1; le16 32; le32 "$bytes"; le32 "$offset"
    offset=$((offset + bytes))
  done
  for n in "${sizes[@]}"; do cat "icons/app-$n.png"; done
} >icons/icon.ico
