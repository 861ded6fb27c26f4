// Walking the items of a HID report descriptor, for the few readers that need only some of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvn {

// Report descriptor items (USB HID Device Class Definition 1.11, 6.2.2):
//   short item: prefix bTag(7..4) bType(3..2) bSize(1..0), then 0/1/2/4 data bytes (LE)
//   long item:  prefix 0xFE, bDataSize, bLongItemTag, then bDataSize data bytes
struct DescriptorItem {
  unsigned type;  // 0 main, 1 global, 2 local, 3 reserved
  unsigned tag;
  size_t size;    // data bytes
  uint32_t data;  // little-endian, 0 when there are none
};

// Calls `visit` for every short item in order; long items are skipped. Stops at the first item
// that does not fit in the descriptor, or when `visit` returns false.
template <class Visit>
void walk_descriptor_items(std::span<const uint8_t> d, Visit visit) {
  static constexpr size_t kDataSize[4] = {0, 1, 2, 4};
  size_t pos = 0;
  while (pos < d.size()) {
    const uint8_t prefix = d[pos];
    if (prefix == 0xFE) {
      if (pos + 1 >= d.size()) return;
      pos += size_t{d[pos + 1]} + 3;
      continue;
    }
    const size_t size = kDataSize[prefix & 0x03];
    if (d.size() - pos - 1 < size) return;
    uint32_t data = 0;
    for (size_t k = 0; k < size; ++k) data |= uint32_t{d[pos + 1 + k]} << (8 * k);
    const unsigned type = (prefix >> 2) & 0x03u;
    const unsigned tag = static_cast<unsigned>(prefix) >> 4;
    if (!visit(DescriptorItem{type, tag, size, data})) return;
    pos += 1 + size;
  }
}

}  // namespace qvn
