#!/usr/bin/env bash
# The installed files as the desktop's own tools read them: `cmake --install` into a scratch
# DESTDIR, then desktop-file-validate, appstreamcli, man --warnings, the icons' real sizes, the
# manual pages against the programs' own --help, and the udev rule through udev's parser.
#
#   check_files.sh BUILD_DIR
set -uo pipefail

build=$1
id=com.ombrel.quorvane
icon_sizes=(16 22 24 32 48 64 128 256 512)

work=$(mktemp -d /tmp/qvn-install-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

root=$work/root
if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi
# DESTDIR is respected: every installed path lies under it.
while read -r path; do
  [[ $path == "$root"/* ]] || fail "installed outside DESTDIR: $path"
done < <(sed -n 's/^-- Installing: //p; s/^-- Up-to-date: //p' "$work/install.log")

usr=$root/usr
for f in bin/quorvane bin/quorvane-cli share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/man/man1/quorvane.1.gz share/man/man1/quorvane-cli.1.gz lib/udev/rules.d/70-quorvane.rules \
         lib/udev/quorvane-hidraw-check; do
  [[ -f $usr/$f ]] || fail "not installed: /usr/$f"
done
for f in bin/quorvane bin/quorvane-cli lib/udev/quorvane-hidraw-check; do
  [[ -x $usr/$f ]] || fail "not executable: /usr/$f"
done

# ---- desktop entry and AppStream metadata ----
desktop=$usr/share/applications/$id.desktop
if out=$(desktop-file-validate "$desktop" 2>&1) && [[ -z $out ]]; then :; else
  fail "desktop-file-validate: $out"
fi
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[[ -x $usr/bin/$exec_name ]] || fail "Exec=$exec_name is not an installed program"
[[ $(sed -n 's/^Icon=//p' "$desktop") == "$id" ]] || fail "Icon= is not $id"
keywords=$(sed -n 's/^Keywords=//p' "$desktop")
for word in mouse "polling rate" DPI; do
  [[ ";$keywords" == *";$word;"* ]] || fail "Keywords lacks '$word': $keywords"
done

metainfo=$usr/share/metainfo/$id.metainfo.xml
if ! out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1); then
  fail "appstreamcli validate: $out"
fi
version=$("$usr/bin/quorvane-cli" --version | awk '{print $NF}')
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"

# ---- icons: each file has the size its folder claims ----
for size in "${icon_sizes[@]}"; do
  icon=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  if [[ ! -f $icon ]]; then
    fail "no icon at ${size}x${size}"
    continue
  fi
  got=$(identify -format '%m %wx%h %A' "$icon" 2>&1)
  # PNG, square, with an alpha channel (the logo's corners are transparent).
  [[ $got == "PNG ${size}x${size} "[Bb]lend || $got == "PNG ${size}x${size} True" ]] ||
    fail "icon in ${size}x${size}/ is '$got'"
done
for dir in "$usr"/share/icons/hicolor/*/apps; do
  name=$(basename "$(dirname "$dir")")
  [[ " ${icon_sizes[*]} " == *" ${name%%x*} "* ]] || fail "unexpected icon folder $name"
done

# ---- manual pages ----
for page in quorvane quorvane-cli; do
  file=$usr/share/man/man1/$page.1.gz
  # As lintian runs it: any warning of groff or man is a fault of the page.
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man --warnings $page: $warnings"
  LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$file" 2>/dev/null | col -b >"$work/$page.txt"
  # The title line (.TH) names the version, wherever the comments above it end.
  grep -m 1 '^\.TH ' <(zcat "$file") | grep -qF "$version" || fail "$page.1 does not carry version $version"
done
# Every option and command that the programs' help names is in their manual page.
{
  "$usr/bin/quorvane" --help
} | grep -oE -- '--[a-z]+' | sort -u | while read -r option; do
  grep -qF -- "$option" "$work/quorvane.txt" || echo "quorvane.1 lacks $option"
done >"$work/missing"
# The commands as the installed program lists them (its help's "commands:" part), every one.
mapfile -t commands < <("$usr/bin/quorvane-cli" --help |
  sed -n '/^commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
(( ${#commands[@]} > 0 )) || fail "quorvane-cli --help lists ${#commands[@]} commands: ${commands[*]}"
for command in "" "${commands[@]}"; do
  # shellcheck disable=SC2086
  "$usr/bin/quorvane-cli" $command --help
done | grep -oE -- '--[a-z]+' | sort -u | while read -r option; do
  grep -qF -- "$option" "$work/quorvane-cli.txt" || echo "quorvane-cli.1 lacks $option"
done >>"$work/missing"
for command in "${commands[@]}"; do
  grep -qE "^ +$command( |$)" "$work/quorvane-cli.txt" || echo "quorvane-cli.1 lacks the command $command"
done >>"$work/missing"
[[ -s $work/missing ]] && fail "$(cat "$work/missing")"

# ---- udev rule ----
# udev's own parser: `udevadm test` reads every rules file and names each line it rejects.
# The rule is put in /etc/udev/rules.d of a private mount namespace, so the machine's own
# rules stay untouched. A rule with a bad key must be caught the same way, or the check is blind.
rule=$usr/lib/udev/rules.d/70-quorvane.rules
udev_errors() {  # RULE_FILE -> udev's complaints about it
  mkdir -p "$work/rules.d"
  cp "$1" "$work/rules.d/70-quorvane.rules"
  unshare -m sh -c 'mount --bind "$1" /etc/udev/rules.d && udevadm test /sys/class/mem/null' sh "$work/rules.d" \
    >"$work/udev.log" 2>&1
  grep -q 'Reading rules file: /etc/udev/rules.d/70-quorvane.rules' "$work/udev.log" || {
    echo "udev did not read the rule"
    tail -n 20 "$work/udev.log"
  }
  grep -F '/etc/udev/rules.d/70-quorvane.rules:' "$work/udev.log"
}
if ! command -v udevadm >/dev/null || ! unshare -m true 2>/dev/null || [[ ! -e /sys/class/mem/null ]]; then
  echo "note: udev rule not parsed (needs udevadm, unshare -m and /sys/class/mem/null)"
else
  errors=$(udev_errors "$rule")
  [[ -z $errors ]] || fail "udev rejects 70-quorvane.rules: $errors"
  { cat "$rule"; echo 'SUBSYSTEM=="hidraw", ATTRS{idVendor}="046d", TAG+="uaccess"'; } >"$work/broken.rules"
  [[ -n $(udev_errors "$work/broken.rules") ]] || fail "udev's parser did not flag a broken copy of the rule"
  # Every line that grants access is limited to mice and excludes keyboards: event nodes by
  # udev's input classes, hidraw nodes by the check's answer on their own descriptor.
  while read -r line; do
    [[ $line == *'ENV{ID_INPUT_MOUSE}=="1"'*'ENV{ID_INPUT_KEYBOARD}!="1"'* ||
       $line == 'SUBSYSTEM=="hidraw", ENV{QUORVANE_MOUSE_ONLY}=="1", TAG+="uaccess"' ]] ||
      fail "rule grants more than mice: $line"
  done < <(grep 'uaccess' "$rule" | grep -v '^#')
  # The program the rule imports from is the one installed in udev's program directory.
  while read -r program; do
    [[ -x $usr/lib/udev/$program ]] || fail "the rule runs $program, which is not installed in /usr/lib/udev"
  done < <(sed -n 's/^[^#].*IMPORT{program}="\([^ "]*\).*/\1/p' "$rule")
  grep -q 'IMPORT{program}="quorvane-hidraw-check %S%p"' "$rule" || fail "the rule does not run the hidraw check"
fi

((failures == 0)) || exit 1
echo "ok: installed files"
