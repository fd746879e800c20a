#!/usr/bin/env bash
# Draws the application icon (a shield emblem over a mountain, with a banner carrying the product
# name) in its seven sizes, and the 16 x 16 default window icon as raw RGBA. Run by hand after a
# change of the artwork; the outputs are committed.
set -euo pipefail
cd "$(dirname "$0")"
IM=convert-im6.q16
$IM -size 256x256 xc:none \
  -fill '#3a4468' -draw 'polygon 12,206 86,92 118,140 156,70 244,206' \
  -fill '#e8ecf4' -draw 'polygon 156,70 176,102 162,98 150,110 140,96' \
  -fill '#14205a' -stroke '#8a6cff' -strokewidth 8 \
  -draw 'path "M128,20 L208,48 L208,124 C208,172 172,204 128,224 C84,204 48,172 48,124 L48,48 Z"' \
  -stroke none -fill '#5b6796' -draw 'polygon 72,150 108,98 128,126 150,92 184,150' \
  -fill '#ff9a3c' -draw 'polygon 128,44 138,72 128,66 118,72' \
  -fill '#ff9a3c' -stroke '#8a3d00' -strokewidth 3 -draw 'polygon 6,168 250,168 238,190 250,212 6,212 18,190' \
  -stroke none -fill '#1b1030' -font DejaVu-Sans-Bold -pointsize 25 -gravity center -annotate +0+62 'Torvane Preview' \
  PNG32:torvane-launcher-256.png
for size in 16 24 32 48 64 128; do
  $IM torvane-launcher-256.png -resize ${size}x${size} PNG32:torvane-launcher-$size.png
done
$IM -size 16x16 xc:none \
  -fill '#14205a' -draw 'path "M8,1 L14,3 L14,8 C14,11.5 11.5,13.8 8,15 C4.5,13.8 2,11.5 2,8 L2,3 Z"' \
  -fill '#8a6cff' -draw 'rectangle 2,7 13,8' -fill '#ff9a3c' -draw 'rectangle 3,9 12,10' \
  -depth 8 RGBA:../window-icon.rgba
