#!/usr/bin/env bash
# The Debian package on this machine, as a user meets it: built by CPack from the build tree,
# installed with apt-get (offline: every dependency is already installed), the window program
# opened from /usr/bin under Xvfb with a screenshot for people to look at, quorvane-cli run,
# then the package purged, leaving no file of ours behind. Needs root. Cleans up after itself
# even when a step fails, and first after a previous run that could not (killed on a timeout);
# a quorvane package that someone installed for real is left alone and the test skipped.
#
#   package_e2e.sh BUILD_DIR SEND_DELETE ARTIFACTS_DIR
set -uo pipefail

build=$(cd "$1" && pwd)
send_delete=$(realpath "$2")
artifacts=$3
package=quorvane
id=com.ombrel.quorvane
# Says that the installed package is this test's own, so that only such a one is purged.
marker=/var/tmp/qvn-package-e2e.installed

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: installing a package needs root"
  exit 77
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Other work on the machine may hold the package database for a while: wait for it.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; }
present() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed$'; }
purge() {
  if present; then
    apt_get purge "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; return 1; }
  fi
  rm -f "$marker"
}

work=$(mktemp -d /tmp/qvn-package-e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT
if present; then
  if [[ ! -e $marker ]]; then
    echo "skipped: a $package package that this test did not install is on this machine; leaving it alone"
    exit 77
  fi
  purge || fail "could not remove the package that a previous run left installed"
fi
trap '[[ -e $marker ]] && purge >/dev/null 2>&1; rm -rf "$work"' EXIT

# ---- build ----
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/pkg/${package}_*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "expected one ${package}_*.deb, got: ${debs[*]}"
deb=${debs[0]}
version=$("$build/quorvane-cli" --version | awk '{print $NF}')
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version $(dpkg-deb -f "$deb" Version), expected $version"
# Dependencies computed from the binaries: the web view and the HID library among them.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libwebkit2gtk-4.1-0 libhidapi-hidraw0 libudev1; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
dpkg-deb -I "$deb" postinst >/dev/null 2>&1 || fail "no postinst to apply the udev rule"

# ---- install ----
touch "$marker"
apt_get install --no-install-recommends "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install $deb"; }
installed || fail "$package is not installed after apt-get install"
dpkg -L "$package" >"$work/files"

[[ $(command -v quorvane) == /usr/bin/quorvane ]] || fail "quorvane is not /usr/bin/quorvane but '$(command -v quorvane)'"
[[ $(/usr/bin/quorvane --version) == "quorvane (Ombrel Quorvane) $version" ]] ||
  fail "/usr/bin/quorvane --version: $(/usr/bin/quorvane --version 2>&1)"
[[ $(/usr/bin/quorvane-cli --version) == "quorvane-cli (Ombrel Quorvane) $version" ]] ||
  fail "/usr/bin/quorvane-cli --version: $(/usr/bin/quorvane-cli --version 2>&1)"
/usr/bin/quorvane-cli ports >"$work/ports.out" 2>"$work/ports.err"
ports_status=$?
# A machine without HID devices has nothing to list: the command says so and fails.
((ports_status == 0)) || grep -q '^quorvane-cli ports: no HID collection found' "$work/ports.err" ||
  fail "quorvane-cli ports: status $ports_status: $(cat "$work/ports.err")"
[[ $(man -w quorvane-cli 2>/dev/null) == /usr/share/man/man1/quorvane-cli.1.gz ]] ||
  fail "man -w quorvane-cli: $(man -w quorvane-cli 2>&1)"
[[ -f /usr/share/applications/$id.desktop && -f /usr/lib/udev/rules.d/70-quorvane.rules ]] ||
  fail "desktop entry or udev rule missing"
# The rule's hidraw check, where udev runs it from: it refuses a path that is no hidraw node.
[[ -x /usr/lib/udev/quorvane-hidraw-check ]] || fail "/usr/lib/udev/quorvane-hidraw-check missing"
/usr/lib/udev/quorvane-hidraw-check /etc/passwd >"$work/check.out" 2>/dev/null
[[ $? == 1 && ! -s $work/check.out ]] || fail "quorvane-hidraw-check answered for /etc/passwd"
# The installed rule among the system's rules: udev reads it and rejects no line of it.
if [[ -e /sys/class/mem/null ]]; then
  udevadm test /sys/class/mem/null >"$work/udev.log" 2>&1
  grep -q 'Reading rules file: .*/70-quorvane.rules' "$work/udev.log" || fail "udev does not read the installed rule"
  ! grep -q '70-quorvane.rules:' "$work/udev.log" || fail "udev: $(grep '70-quorvane.rules:' "$work/udev.log")"
fi

# ---- the installed window program ----
# The end-to-end test of the window (title, size, page, a drawn trace, a clean close), run on
# /usr/bin/quorvane from outside any build tree.
(cd / && bash "$here/../e2e/app_e2e.sh" window /usr/bin/quorvane "$send_delete" "$work/shots") ||
  fail "the installed program failed the window test"
mkdir -p "$artifacts" && cp "$work/shots/app-window.png" "$artifacts/installed-window.png"

# ---- remove ----
purge || fail "apt-get purge $package"
! installed || fail "$package still installed after purge"
left=()
while read -r path; do
  # Folders such as /usr/share/icons/hicolor/16x16/apps belong to everyone; files are ours.
  [[ -e $path && ! -d $path ]] && left+=("$path")
done <"$work/files"
((${#left[@]} == 0)) || fail "left behind after purge: ${left[*]}"
echo "ok: package $(basename "$deb") built, installed, run from /usr/bin and purged"
