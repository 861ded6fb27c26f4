// The desktop's XSETTINGS as far as the capture bridge needs them: one integer setting read from
// the _XSETTINGS_SETTINGS property blob, and the window scale GDK derives on X11. Pure: the X
// requests stay in the bridge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qvn::bridge::linux_x11 {

// The integer setting `name` in an _XSETTINGS_SETTINGS property value. The blob is read whole,
// as GDK does: a byte-order byte ('l' or 0 little-endian, 'B' or 1 big-endian), 3 pad bytes,
// CARD32 serial, CARD32 count, then per setting CARD8 type (0 integer, 1 string, 2 colour),
// CARD8 pad, CARD16 name length, the name padded to 4, CARD32 last-change serial and the value
// (INT32; CARD32 length and bytes padded to 4; four CARD16). Nothing when the name is absent,
// holds a string or colour, or anything in the blob is malformed (unknown byte order or type,
// a length past the end, fewer settings than counted, a name given twice); never reads past
// `data`. Bytes after the last counted setting are ignored.
std::optional<int32_t> xsettings_integer(std::span<const uint8_t> data, std::string_view name);

// The window scale GDK uses on X11: when GDK_SCALE is set at all it fixes the scale (read by
// window_scale_from_env, so an unreadable value gives 1, as in GDK) and the desktop's setting
// is not consulted; otherwise the desktop's Gdk/WindowScalingFactor when it is 1 or more;
// otherwise 1.
int window_scale(const char *gdk_scale, std::optional<int32_t> xsettings_scale);

}  // namespace qvn::bridge::linux_x11
