#!/bin/sh
# make_icns.sh LOGO.png OUT.icns: the bundle's icon at every size macOS asks for, made with the
# system's own sips and iconutil from the square logo.
set -eu
logo=$1
out=$2
set_dir="${out%.icns}.iconset"
rm -rf "$set_dir"
mkdir -p "$set_dir"
for side in 16 32 128 256 512; do
  sips -z "$side" "$side" "$logo" --out "$set_dir/icon_${side}x${side}.png" >/dev/null
  double=$((side * 2))
  sips -z "$double" "$double" "$logo" --out "$set_dir/icon_${side}x${side}@2x.png" >/dev/null
done
iconutil -c icns "$set_dir" -o "$out"
rm -rf "$set_dir"
