#!/usr/bin/env bash
# Renders the Quorvane mark (logo.svg) into the files the product uses:
#   quorvane-logo.png  1254 × 1254 RGBA, the page's logo (shown at 49 px)
#   icon-32.rgba       32 × 32 RGBA8 raw pixels, row-major, no header (4096 bytes): window icon
#   icon-32.png        the same icon as a PNG, for looking at
# Needs the headless chromium (via web/node_modules/playwright-core) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
node render.mjs quorvane-logo.png 1254
# Straight from the vector at the icon's size: sharper than shrinking the large PNG.
node render.mjs icon-32.png 32
convert icon-32.png -depth 8 rgba:icon-32.rgba
convert quorvane-logo.png -strip -define png:color-type=6 quorvane-logo.png
convert icon-32.png -strip -define png:color-type=6 icon-32.png
identify quorvane-logo.png icon-32.png
stat -c '%n %s bytes' icon-32.rgba
