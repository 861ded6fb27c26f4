#!/usr/bin/env bash
# make_icns.sh LOGO.png OUT.icns: the bundle's icon at every size macOS asks for, made from the
# square logo with the system's own sips and iconutil on a Mac, and elsewhere (a macOS build made
# on Linux) with ImageMagick and png2icns (Debian's icnsutils).
set -euo pipefail
logo=$1
out=$2
set_dir="${out%.icns}.iconset"
rm -rf "$set_dir"
mkdir -p "$set_dir"
if command -v sips >/dev/null && command -v iconutil >/dev/null; then
  for side in 16 32 128 256 512; do
    sips -z "$side" "$side" "$logo" --out "$set_dir/icon_${side}x${side}.png" >/dev/null
    double=$((side * 2))
    sips -z "$double" "$double" "$logo" --out "$set_dir/icon_${side}x${side}@2x.png" >/dev/null
  done
  iconutil -c icns "$set_dir" -o "$out"
elif command -v png2icns >/dev/null && command -v convert >/dev/null; then
  # png2icns takes one PNG per size it knows, placed by its size; it refuses any other size.
  pngs=()
  for side in 16 32 48 128 256 512 1024; do
    convert "$logo" -filter Lanczos -resize "${side}x${side}!" -strip -define png:color-type=6 \
      "$set_dir/icon_$side.png"
    pngs+=("$set_dir/icon_$side.png")
  done
  png2icns "$out" "${pngs[@]}" >/dev/null
else
  echo "make_icns.sh: needs sips and iconutil (macOS) or png2icns and ImageMagick's convert" >&2
  exit 1
fi
rm -rf "$set_dir"
