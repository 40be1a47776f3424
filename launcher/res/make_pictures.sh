#!/bin/sh
# Draws the launcher's pictures with ImageMagick. The BMPs it writes are
# committed beside it; run it again after changing a picture.
#   wallpaper.bmp  413x238 background of the window
#   browse.bmp     two 18x18 states side by side: normal, under the mouse
#   license.bmp, manual.bmp, close.bmp  18x18
# Magenta (#FF00FF) is the glyphs' transparent colour.
set -eu
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
font_plain=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# Background: a pale sky gradient, a disc on the right, the product name.
convert -size 413x238 gradient:'#dfe9f5-#ffffff' \
  -fill '#c9d9ee' -stroke none -draw "polygon 0,200 413,150 413,238 0,238" \
  -fill '#e8eef7' -stroke '#8aa4c8' -strokewidth 2 -draw "circle 330,98 330,26" \
  -fill '#d4e0f0' -stroke '#a9bcd8' -strokewidth 1 -draw "circle 330,98 330,50" \
  -fill '#f4f7fb' -stroke '#a9bcd8' -draw "circle 330,98 330,76" \
  -fill '#dfe9f5' -stroke '#8aa4c8' -draw "circle 330,98 330,90" \
  -stroke '#ffffff' -strokewidth 3 -fill none -draw "arc 272,40 388,156 200,250" \
  -stroke none -fill '#1f3f73' -font "$font" -pointsize 22 -annotate +22+44 'Arkadisk:1С' \
  -fill '#4a6690' -font "$font_plain" -pointsize 11 -annotate +24+64 'Резервное копирование на CD и DVD' \
  -fill '#7f93b3' -draw "rectangle 24,74 220,75" \
  -colors 128 -type Palette -compress None BMP3:wallpaper.bmp

glyph() {  # name, draw commands...
  name=$1; shift
  convert -size 18x18 xc:'#ff00ff' "$@" -type Palette -compress None BMP3:"$name"
}

# Browse: a disc; under the mouse it lights up.
glyph browse_normal.bmp -fill '#b8c8e0' -stroke '#3a5a8c' -draw "circle 9,9 9,1" \
  -fill '#ffffff' -stroke '#3a5a8c' -draw "circle 9,9 9,6"
glyph browse_hot.bmp -fill '#ffe27a' -stroke '#b07800' -draw "circle 9,9 9,1" \
  -fill '#ffffff' -stroke '#b07800' -draw "circle 9,9 9,6"
convert browse_normal.bmp browse_hot.bmp +append -type Palette -compress None BMP3:browse.bmp
rm -f browse_normal.bmp browse_hot.bmp

# Licence: a sheet of text.
glyph license.bmp -fill '#ffffff' -stroke '#505050' -draw "rectangle 3,1 14,16" \
  -stroke '#3a5a8c' -draw "line 5,4 12,4" -draw "line 5,7 12,7" -draw "line 5,10 12,10" -draw "line 5,13 10,13"
# Manual: a closed book.
glyph manual.bmp -fill '#3a6ab0' -stroke '#1f3f73' -draw "rectangle 3,2 14,15" \
  -fill '#ffffff' -stroke none -draw "rectangle 5,2 5,15" -fill '#ffe27a' -draw "rectangle 8,5 12,7"
# Close: a red cross.
glyph close.bmp -stroke '#b00000' -strokewidth 3 -draw "line 4,4 13,13" -draw "line 13,4 4,13"

# The program's icon: the disc of the background, 32x32 and 16x16.
convert -size 32x32 xc:none -fill '#e8eef7' -stroke '#3a5a8c' -strokewidth 2 -draw "circle 16,16 16,2" \
  -fill '#b8c8e0' -stroke '#8aa4c8' -strokewidth 1 -draw "circle 16,16 16,8" \
  -fill '#ffffff' -stroke '#3a5a8c' -draw "circle 16,16 16,12" icon32.png
convert icon32.png -resize 16x16 icon16.png
convert icon32.png icon16.png autorun.ico
rm -f icon32.png icon16.png
