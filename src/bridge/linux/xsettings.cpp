#include "bridge/linux/xsettings.h"

#include <cstddef>
#include <string_view>

#include "bridge/linux/xi_view.h"

namespace qvn::bridge::linux_x11 {
namespace {

// A bounds-checked reader over the property value. Once a read runs past the end every later
// one fails too, so the parser checks ok() once per setting.
class Reader {
 public:
  Reader(std::span<const uint8_t> data, bool big_endian) : data_(data), big_(big_endian) {}

  bool ok() const { return ok_; }

  uint32_t card(std::size_t bytes) {
    if (!take(bytes)) return 0;
    uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      const uint8_t b = data_[pos_ - bytes + (big_ ? i : bytes - 1 - i)];
      v = (v << 8) | b;
    }
    return v;
  }

  // `length` bytes followed by padding to a multiple of 4; the padding must be there too.
  std::string_view padded(uint32_t length) {
    const uint64_t with_pad = (static_cast<uint64_t>(length) + 3) & ~uint64_t{3};
    if (with_pad > data_.size() - pos_) ok_ = false;
    if (!ok_) return {};
    const auto *start = reinterpret_cast<const char *>(data_.data() + pos_);
    pos_ += static_cast<std::size_t>(with_pad);
    return {start, length};
  }

 private:
  bool take(std::size_t bytes) {
    if (bytes > data_.size() - pos_) ok_ = false;
    if (!ok_) return false;
    pos_ += bytes;
    return true;
  }

  std::span<const uint8_t> data_;
  bool big_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

constexpr uint8_t kInteger = 0, kString = 1, kColour = 2;

}  // namespace

std::optional<int32_t> xsettings_integer(std::span<const uint8_t> data, std::string_view name) {
  if (data.empty()) return std::nullopt;
  bool big_endian = false;
  switch (data[0]) {
    case 0:
    case 'l': break;
    case 1:
    case 'B': big_endian = true; break;
    default: return std::nullopt;
  }
  Reader in(data, big_endian);
  in.card(4);  // byte order and pad
  in.card(4);  // serial
  // Each setting takes at least 12 bytes, so a hostile count runs out of data, not of time.
  uint32_t count = in.card(4);
  std::optional<int32_t> found;
  // A repeated name makes the blob malformed, as in GDK. Only repeats of `name` are caught:
  // keeping every name would cost memory the blob controls, and only this one matters here.
  bool named = false;
  for (; in.ok() && count > 0; --count) {
    const uint32_t type = in.card(1);
    in.card(1);
    const std::string_view setting = in.padded(in.card(2));
    in.card(4);  // last-change serial
    std::optional<int32_t> value;
    switch (type) {
      case kInteger: value = static_cast<int32_t>(in.card(4)); break;
      case kString: in.padded(in.card(4)); break;
      case kColour:
        in.card(4);
        in.card(4);
        break;
      default: return std::nullopt;
    }
    if (!in.ok()) return std::nullopt;
    if (setting == name) {
      if (named) return std::nullopt;
      named = true;
      found = value;
    }
  }
  if (!in.ok()) return std::nullopt;
  return found;
}

int window_scale(const char *gdk_scale, std::optional<int32_t> xsettings_scale) {
  if (gdk_scale != nullptr) return window_scale_from_env(gdk_scale);
  if (xsettings_scale && *xsettings_scale >= 1) return *xsettings_scale;
  return 1;
}

}  // namespace qvn::bridge::linux_x11
