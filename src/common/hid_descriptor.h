// Reading HID report descriptors: the items, their tags by name, and the readers every module
// shares (which top-level collections a device has, which output reports it declares).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qvn {

// Report descriptor items (USB HID Device Class Definition 1.11, 6.2.2):
//   short item: prefix bTag(7..4) bType(3..2) bSize(1..0), then 0/1/2/4 data bytes (LE)
//   long item:  prefix 0xFE, bDataSize, bLongItemTag, then bDataSize data bytes
enum class ItemType : uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

enum class MainTag : uint8_t {
  Input = 0x8,
  Output = 0x9,
  Collection = 0xA,
  Feature = 0xB,
  EndCollection = 0xC,
};

enum class GlobalTag : uint8_t {
  UsagePage = 0x0,
  LogicalMinimum = 0x1,
  ReportSize = 0x7,
  ReportId = 0x8,
  ReportCount = 0x9,
  Push = 0xA,
  Pop = 0xB,
};

enum class LocalTag : uint8_t {
  Usage = 0x0,
  UsageMinimum = 0x1,
  UsageMaximum = 0x2,
  Delimiter = 0xA,
};

// The data of a Collection item that names an application collection.
inline constexpr uint32_t kApplicationCollection = 0x01;

inline constexpr uint16_t kUsagePageGenericDesktop = 0x01;
inline constexpr uint16_t kUsagePageButton = 0x09;
inline constexpr uint16_t kUsagePageConsumer = 0x0C;
inline constexpr uint16_t kUsagePointer = 0x01;
inline constexpr uint16_t kUsageMouse = 0x02;

struct DescriptorItem {
  ItemType type;
  uint8_t tag;
  size_t size;    // data bytes
  uint32_t data;  // little-endian, 0 when there are none

  bool is(MainTag t) const { return type == ItemType::Main && tag == static_cast<uint8_t>(t); }
  bool is(GlobalTag t) const { return type == ItemType::Global && tag == static_cast<uint8_t>(t); }
  bool is(LocalTag t) const { return type == ItemType::Local && tag == static_cast<uint8_t>(t); }
};

// How a walk over a descriptor's items went: whether it read every byte as whole items (not
// stopped by `visit`, nor by an item that does not fit), and whether it skipped long items.
struct DescriptorWalk {
  bool complete = false;
  bool long_items = false;
};

// Calls `visit` for every short item in order; long items (prefix 0xFE) are skipped. Stops at
// the first item that does not fit in the descriptor, or when `visit` returns false.
template <class Visit>
DescriptorWalk walk_descriptor_items(std::span<const uint8_t> d, Visit visit) {
  static constexpr size_t kDataSize[4] = {0, 1, 2, 4};
  DescriptorWalk walk;
  size_t pos = 0;
  while (pos < d.size()) {
    const uint8_t prefix = d[pos];
    if (prefix == 0xFE) {
      walk.long_items = true;
      if (pos + 1 >= d.size()) return walk;
      pos += size_t{d[pos + 1]} + 3;
      continue;
    }
    const size_t size = kDataSize[prefix & 0x03];
    if (d.size() - pos - 1 < size) return walk;
    uint32_t data = 0;
    for (size_t k = 0; k < size; ++k) data |= uint32_t{d[pos + 1 + k]} << (8 * k);
    const auto type = static_cast<ItemType>((prefix >> 2) & 0x03u);
    const auto tag = static_cast<uint8_t>(prefix >> 4);
    if (!visit(DescriptorItem{type, tag, size, data})) return walk;
    pos += 1 + size;
  }
  walk.complete = pos == d.size();
  return walk;
}

// A collection opened at depth 0: its type (the Collection item's data) and the usage of the
// first Usage before it, 0:0 when it has none.
struct TopLevelCollection {
  uint32_t type = 0;
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  bool operator==(const TopLevelCollection &) const = default;
};

// Every collection opened at depth 0, in descriptor order. Usages are scoped as the HID class
// definition says: Local items belong to the next Main item only; a one- or two-byte Usage takes
// the Usage Page in force (Push and Pop honoured), a four-byte one carries its own page in the
// high half. A truncated or malformed descriptor is read as far as it goes.
std::vector<TopLevelCollection> top_level_collections(std::span<const uint8_t> descriptor);

// Whether some top-level application collection is Generic Desktop / Mouse.
bool has_mouse_collection(std::span<const uint8_t> descriptor);

// Whether the descriptor, read as the Linux kernel's HID parser reads it, declares what a mouse
// sends and nothing else:
//  - every application collection, at any depth, is Generic Desktop / Mouse or Pointer (its
//    usage the first one the kernel collects: Usage Minimum/Maximum ranges count), at least one
//    is there, and every top-level collection is one of them;
//  - every Input, Output and Feature item stands inside such a collection and carries only
//    Generic Desktop X, Y, Wheel or Resolution Multiplier, Buttons 1 to 16 (the mouse buttons
//    the kernel maps below the joystick range), or Consumer AC Pan; an item without usages
//    (padding) only under one of those three usage pages;
//  - nothing where another reader could see something else: reserved items leave the pending
//    usages alone as the kernel does, and long items, Delimiter sets, usage pages wider than
//    16 bits, Usage Minimum/Maximum pairs the kernel would stretch or cut, a Pop without a
//    Push, unbalanced collections and truncated items all answer no.
// A node with such a descriptor cannot carry key presses, consumer or system controls, or
// vendor traffic.
bool is_mouse_only(std::span<const uint8_t> descriptor);

// The usage of the first top-level application collection; none when there is none, or when
// it declares no usage.
struct DescriptorUsage {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
};
std::optional<DescriptorUsage> first_descriptor_usage(std::span<const uint8_t> descriptor);

struct OutputReportSpec {
  uint32_t length = 0;  // bytes, the report ID byte included
  uint8_t report_id = 0;
  bool operator==(const OutputReportSpec &) const = default;
};

// Every Output item of a report descriptor, in descriptor order, with the Report Size, Count
// and ID in force (Push and Pop honoured). The byte count wraps at 32 bits, as the device's own
// arithmetic would; callers cap what they allocate.
std::vector<OutputReportSpec> parse_hid_output_report_specs(std::span<const uint8_t> descriptor);

// Where a mouse's input reports carry what the device records read: buttons 1 to 32, the
// relative X and Y, the wheel and AC Pan. A field is `size` bits from bit `bit` of the report's
// body (after the report ID byte when the reports are numbered), signed when its Logical
// Minimum is negative, as the kernel's parser reads it.
inline constexpr uint32_t kMouseReportButtons = 32;
struct MouseReportField {
  uint32_t bit = 0;
  uint32_t size = 0;
  bool is_signed = false;
  bool operator==(const MouseReportField &) const = default;
};
struct MouseReportLayout {
  uint8_t report_id = 0;
  std::vector<std::pair<uint8_t, MouseReportField>> buttons;  // (button number, field)
  std::vector<MouseReportField> x, y, wheel, pan;
};
struct MouseReports {
  bool numbered = false;                   // every report starts with its report ID
  uint32_t max_input_bytes = 0;            // the longest input report, its ID byte included
  std::vector<MouseReportLayout> reports;  // only the reports that carry something of the above
};

// The input reports of a descriptor that carry mouse fields. Variable, non-constant Input items
// only (a mouse's buttons, motion and wheels are never arrays); usages counted per field as the
// kernel does (ranges expanded, the last usage repeated for the fields beyond them). A
// truncated descriptor is read as far as it goes.
MouseReports read_mouse_reports(std::span<const uint8_t> descriptor);

// One input report, as the device sent it (its ID byte first when the reports are numbered).
// `known`: the report is one of the layouts; a field the report is too short for is absent.
struct MouseInput {
  bool known = false;
  uint32_t buttons_carried = 0;  // bit b - 1: the report says whether button b is down
  uint32_t buttons_down = 0;
  int64_t dx = 0;
  int64_t dy = 0;
  int64_t wheel = 0;
  int64_t pan = 0;
};
MouseInput decode_mouse_report(const MouseReports &reports, std::span<const uint8_t> report);

}  // namespace qvn
