# shellcheck shell=bash
# udev: the shipped udev rule (packaging/70-quorvane.rules) as the guest's udevd applies it,
# read from udev's own record of each node (its uaccess tag). The rule is put in place only for
# the moment a row needs it, so that a tag another rule gives cannot pass for ours.

# The rule runs quorvane-hidraw-check from udev's program directory, where an installed package
# puts it; here it is the build's, beside quorvane-cli.
rule_install() {
  mkdir -p /run/udev/rules.d
  sed "s|IMPORT{program}=\"quorvane-hidraw-check |IMPORT{program}=\"$(dirname "$cli")/quorvane-hidraw-check |" \
    "$here/../../packaging/70-quorvane.rules" >/run/udev/rules.d/70-quorvane.rules
  grep -qF "$(dirname "$cli")/quorvane-hidraw-check %S%p" /run/udev/rules.d/70-quorvane.rules ||
    fail "the rule no longer runs quorvane-hidraw-check"
  udevadm control --reload
}
rule_remove() {
  rm -f /run/udev/rules.d/70-quorvane.rules
  udevadm control --reload
}

# Whether udev's record of NODE has uaccess in both TAGS and CURRENT_TAGS: "yes" or "no".
uaccess_of() {  # uaccess_of NODE
  local props
  props=$(udevadm info --query=property --name="$1" 2>/dev/null)
  if grep -qE '^TAGS=.*:uaccess:' <<<"$props" && grep -qE '^CURRENT_TAGS=.*:uaccess:' <<<"$props"; then
    echo yes
  else
    echo no
  fi
}

# The tag of every node of the three devices, one "NAME KIND NODE yes|no" line each.
uaccess_table() {
  local name kind node
  for name in "QEMU QEMU USB Mouse" "QEMU QEMU USB Keyboard" "Quorvane test mouse"; do
    while read -r kind node; do
      echo "${name// /_} $kind $node $(uaccess_of "$node")"
    done < <(nodes_named "$name")
  done
}

# The rule on QEMU's USB mouse and keyboard and on a uhid mouse, all there before it is put in
# place: the mice's hidraw and event nodes get the uaccess tag, none of the keyboard's do, and
# none had it before the rule.
row_udev_rule() {
  local dir=$1 name kind node before after want
  device "$dir" mouse mouse 10 120
  device_ready "$dir" mouse
  udevadm settle --timeout=20
  uaccess_table >"$dir/before"
  rule_install
  udevadm trigger --action=change --subsystem-match=hidraw --subsystem-match=input
  udevadm settle --timeout=20
  uaccess_table >"$dir/after"
  rule_remove
  device_stop mouse
  # name kind: whether the rule tags that node.
  declare -A wanted=([QEMU_QEMU_USB_Mouse hidraw]=yes [QEMU_QEMU_USB_Mouse event]=yes
                     [QEMU_QEMU_USB_Keyboard hidraw]=no [QEMU_QEMU_USB_Keyboard event]=no
                     [Quorvane_test_mouse hidraw]=yes [Quorvane_test_mouse event]=yes)
  for want in "${!wanted[@]}"; do
    read -r name kind <<<"$want"
    has -E "^$name $kind " "$dir/after" || fail "no $kind node for ${name//_/ }"
  done
  while read -r name kind node before; do
    [[ $before == no ]] || fail "$node (${name//_/ }) had uaccess before the rule"
  done <"$dir/before"
  while read -r name kind node after; do
    [[ $after == "${wanted[$name $kind]}" ]] ||
      fail "$node (${name//_/ } $kind): uaccess $after with the rule, expected ${wanted[$name $kind]}"
  done <"$dir/after"
  echo "with the rule: $(awk '{printf "%s%s %s %s", sep, $3, $2, $4; sep = ", "}' "$dir/after")" >"$dir/detail"
}

# The rule on recorded devices, each made after the rule is in place, as a user plugs it in: a
# hidraw node is granted only when its descriptor declares mice and nothing else; an event node
# only when udev calls it a mouse that sends no keys, and never one that has a keyboard key.
# What the rule grants is told from what the system's own rules give (systemd's give game
# controllers' event nodes to the seat's user): each device's nodes are looked at again after
# the rule is removed and a change event replayed.
# NAME  hidraw yes|no  # what the device is
udev_devices=(
  "logitech_m90_c05a                      yes  # plain mouse"
  "razer_viper_mini_008a                  no   # gaming mouse with a 90-byte vendor feature report"
  "logitech_g903_hero_c091_if0            yes  # gaming mouse's mouse interface"
  "ms_natural_ergonomic_4000_00db_if0     no   # keyboard"
  "logitech_g903_hero_c091_if1            no   # gaming mouse's keyboard interface"
  "lenovo_tp_trackpoint_kbd2_bt_17ef_60e1 no   # keyboard with a mouse collection"
  "mistel_md770_kbd_if1                   no   # keyboard interface with a mouse collection"
  "logitech_unifying_receiver_if1         no   # receiver: mouse, consumer, system, vendor"
  "logitech_mx_master_3s_bt_b034          no   # mouse with a vendor collection"
  "hyperx_gaming_mouse_0951_16be          no   # mouse with keyboard and vendor collections"
  "wacom_pth660_intuos_pro_m              no   # tablet: mouse, pen, touch, vendor"
  "huion_tablet_256c_006d_pen             no   # pen tablet"
  "sony_dualshock4_usb                    no   # gamepad"
  "nintendo_switch_pro_usb                no   # gamepad"
)

# Keyboards dressed as mice (tests/data/hid-descriptors): each one the kernel makes a keyboard of, while
# a reader that looks only at top-level collections, skips usage ranges or takes a reserved item
# for a Main item sees a mouse. Beside them a hi-res wheel mouse (resolution multiplier feature),
# granted. The third column says whether the kernel gives the device keyboard keys.
# NAME  hidraw yes|no  keys yes|no  # what the device is
udev_crafted=(
  "crafted_keys_in_mouse                  no  yes  # keyboard inputs in a mouse collection"
  "crafted_keyboard_in_mouse              no  yes  # keyboard collection nested in a mouse"
  "crafted_pointer_with_keys              no  yes  # pointer collection with keys"
  "crafted_keys_after_mouse               no  yes  # keyboard inputs after the end collection"
  "crafted_reserved_before_mouse          no  yes  # reserved item between Usage Keyboard and Mouse"
  "crafted_range_before_mouse             no  yes  # Usage Minimum/Maximum 6 before Usage Mouse"
  "derived_hires_mouse_ms_transceiver_v9  yes no   # hi-res wheel mouse"
)

# Whether an evdev device's key bitmap (capabilities/key) has a keyboard key: a bit below
# BTN_MISC (0x100), where every KEY_* code of a keyboard lies.
has_keyboard_key() {  # has_keyboard_key KEY_BITMAP_TEXT
  local -a words
  read -r -a words <<<"$1"
  local i w n=${#words[@]}
  # The last words hold the lowest bits: bits 0 to 255 are the last four 64-bit words; bit 0
  # (KEY_RESERVED) is no key.
  for ((i = 0; i < 4 && i < n; i++)); do
    w=$((16#${words[n - 1 - i]}))
    ((i == 0)) && w=$((w & ~1))
    ((w != 0)) && return 0
  done
  return 1
}

# The nodes of the uhid device made from NAME.hex: "hidraw NODE SYSPATH" and "event NODE SYSPATH".
recorded_nodes() {  # recorded_nodes NAME
  local h e hid=
  for h in /sys/class/hidraw/hidraw*; do
    grep -qxF "HID_NAME=$1.hex" "$h/device/uevent" 2>/dev/null && hid=$h
  done
  [[ -n $hid ]] || return
  echo "hidraw /dev/${hid##*/} $(readlink -f "$hid")"
  for e in /sys/class/input/event*; do
    [[ $(readlink -f "$e/device/device") == "$(readlink -f "$hid/device")" ]] &&
      echo "event /dev/input/${e##*/} $(readlink -f "$e")"
  done
}

# Whether any event node among a device's nodes (recorded_nodes lines) has a keyboard key or is
# a keyboard to udev: "yes" or "no".
nodes_have_keys() {  # nodes_have_keys NODES_FILE
  local kind node sys
  while read -r kind node sys; do
    [[ $kind == event ]] || continue
    if has_keyboard_key "$(cat "$sys/device/capabilities/key")" ||
      udevadm info --query=property --name="$node" | grep -qx 'ID_INPUT_KEYBOARD=1'; then
      echo yes
      return
    fi
  done <"$1"
  echo no
}

# Plays each device of a table (entries "NAME hidraw [keys] # ...", NAME.hex under DATA) with
# the rule in place; fails on a node granted or refused against the table, and whenever a
# granted hidraw node belongs to a device with keyboard keys.
udev_rule_devices() {  # udev_rule_devices DIR DATA ENTRY...
  local dir=$1 data=$2 entry name want keys rest kind node sys with without props ours expected
  local device_keys
  shift 2
  for entry in "$@"; do
    read -r name want keys rest <<<"$entry"
    [[ $keys == "#" ]] && keys=
    rule_install
    device "$dir" "$name" descriptor "$data/$name.hex" 60
    if ! device_ready "$dir" "$name"; then
      device_stop "$name"
      rule_remove
      continue
    fi
    udevadm settle --timeout=20
    recorded_nodes "$name" >"$dir/$name.nodes"
    has -q '^hidraw ' "$dir/$name.nodes" || fail "$name: no hidraw node"
    device_keys=$(nodes_have_keys "$dir/$name.nodes")
    [[ -z $keys || $device_keys == "$keys" ]] ||
      fail "$name: the kernel gives it keyboard keys: $device_keys, expected $keys"
    while read -r kind node sys; do echo "$node $(uaccess_of "$node")"; done <"$dir/$name.nodes" >"$dir/$name.with"
    rule_remove
    while read -r kind node sys; do udevadm trigger --action=change "$sys"; done <"$dir/$name.nodes"
    udevadm settle --timeout=20
    while read -r kind node sys; do
      with=$(awk -v n="$node" '$1 == n {print $2}' "$dir/$name.with")
      without=$(uaccess_of "$node")
      ours=no
      [[ $with == yes && $without == no ]] && ours=yes
      if [[ $kind == hidraw ]]; then
        expected=$want
        [[ $ours == yes && $device_keys == yes ]] &&
          fail "$name: $node granted, and its device has keyboard keys"
      else
        props=$(udevadm info --query=property --name="$node")
        expected=no
        grep -qx 'ID_INPUT_MOUSE=1' <<<"$props" && ! grep -qxE 'ID_INPUT_(KEYBOARD|KEY)=1' <<<"$props" &&
          expected=yes
        [[ $ours == yes ]] && has_keyboard_key "$(cat "$sys/device/capabilities/key")" &&
          fail "$name: $node granted with keyboard keys"
      fi
      echo "$name $kind $node $ours" >>"$dir/after"
      [[ $ours == "$expected" ]] || fail "$name: $kind node $node: the rule grants $ours, expected $expected"
      [[ $expected == no || $with == yes ]] || fail "$name: $node not granted"
    done <"$dir/$name.nodes"
    device_stop "$name"
  done
  echo "granted by the rule: $(awk '{printf "%s%s %s %s", sep, $1, $2, $4; sep = ", "}' "$dir/after")" >"$dir/detail"
}
row_udev_rule_descriptors() { udev_rule_devices "$1" "$here/../data/hid-descriptors" "${udev_devices[@]}"; }
row_udev_rule_crafted() { udev_rule_devices "$1" "$here/../data/hid-descriptors" "${udev_crafted[@]}"; }

# The room's rows, in the order they run: row, expectation (table.sh says which there are).
ROWS+=(
  "udev_rule               pass"
  "udev_rule_descriptors   pass"
  "udev_rule_crafted       pass"
)
