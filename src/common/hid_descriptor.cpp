#include "common/hid_descriptor.h"

#include <algorithm>
#include <map>

namespace qvn {
namespace {

// The global items the readers use; Push saves them all, Pop restores them.
struct Globals {
  uint32_t usage_page = 0;
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint8_t report_id = 0;
  int32_t logical_minimum = 0;  // sign-extended from the item's own size
};

// A Usage as the parser keeps it until the next Main item: the page in its high half. A Usage
// Minimum/Maximum pair, read as the kernel reads it, is one entry for the ids usage..last.
struct LocalUsage {
  uint32_t usage = 0;
  uint16_t last = 0;
  bool extended = false;  // four bytes: the page came with it
};

// How local and reserved items are read. Recorded: Usage items only, a reserved item ends the
// pending usages like a Main item (what the readers of vendor ports were built on). Kernel: as
// the Linux HID parser does, Usage Minimum/Maximum add their range and reserved items are
// ignored; anything it could read otherwise than we do marks the state doubtful.
enum class ItemRules { Recorded, Kernel };

// The global and local state of a descriptor as its items go by.
class ItemState {
 public:
  explicit ItemState(ItemRules rules = ItemRules::Recorded) : rules_(rules) {}

  // Takes a global, local or (kernel rules) reserved item; false when the item is a Main item.
  bool take(const DescriptorItem &item) {
    if (item.type == ItemType::Global) {
      take_global(item);
      return true;
    }
    if (item.type == ItemType::Local) {
      if (item.is(LocalTag::Usage)) {
        const bool extended = item.size == 4;
        add_usage(extended ? item.data : (globals_.usage_page << 16) | item.data, extended);
      } else if (rules_ == ItemRules::Kernel) {
        take_kernel_local(item);
      }
      return true;
    }
    return item.type == ItemType::Reserved && rules_ == ItemRules::Kernel;
  }

  // The usages a Main item gets. A Usage Page declared after some short Usages applies to them,
  // back to the last one already on that page (descriptors put the page on either side).
  const std::vector<LocalUsage> &usages_for_main() {
    const uint32_t page = globals_.usage_page & 0xFFFF;
    for (size_t i = usages_.size(); i-- > 0;) {
      LocalUsage &u = usages_[i];
      if (u.extended) continue;
      if ((u.usage >> 16) == page) break;
      u.usage = (page << 16) | (u.usage & 0xFFFF);
    }
    return usages_;
  }

  // Local items end with the Main item they belong to.
  void end_main() {
    usages_.clear();
    usage_minimum_ = 0;
  }

  const Globals &globals() const { return globals_; }
  bool doubtful() const { return doubtful_; }

 private:
  void add_usage(uint32_t usage, bool extended) {
    usages_.push_back({usage, static_cast<uint16_t>(usage & 0xFFFF), extended});
  }

  // The kernel keeps the raw Minimum and, at each Maximum, adds every usage from it up to the
  // Maximum, sized as the Maximum item is (a Maximum without a Minimum starts at 0). A reversed
  // pair or a four-byte pair across pages would be stretched or cut; Delimiter sets keep only
  // their first alternative.
  void take_kernel_local(const DescriptorItem &item) {
    if (item.is(LocalTag::UsageMinimum)) usage_minimum_ = item.data;
    if (item.is(LocalTag::Delimiter)) doubtful_ = true;
    if (!item.is(LocalTag::UsageMaximum)) return;
    const bool extended = item.size == 4;
    if (item.data < usage_minimum_ || (extended && (item.data >> 16) != (usage_minimum_ >> 16))) {
      doubtful_ = true;
      return;
    }
    add_usage(extended ? usage_minimum_ : (globals_.usage_page << 16) | usage_minimum_, extended);
    usages_.back().last = static_cast<uint16_t>(item.data & 0xFFFF);
  }

  void take_global(const DescriptorItem &item) {
    if (item.is(GlobalTag::UsagePage)) {
      // The kernel keeps all 32 bits and compares them when it re-pages pending usages.
      if (item.data > 0xFFFF) doubtful_ = true;
      globals_.usage_page = item.data & 0xFFFF;
    }
    // Tags past Pop: the kernel refuses the whole descriptor.
    if (item.tag > static_cast<uint8_t>(GlobalTag::Pop)) doubtful_ = true;
    if (item.is(GlobalTag::ReportSize)) globals_.report_size = item.data;
    if (item.is(GlobalTag::LogicalMinimum)) {
      const uint32_t shift = 32 - 8 * static_cast<uint32_t>(item.size);
      globals_.logical_minimum =
          item.size == 0 ? 0 : static_cast<int32_t>(item.data << shift) >> shift;
    }
    if (item.is(GlobalTag::ReportId)) globals_.report_id = static_cast<uint8_t>(item.data & 0xFF);
    if (item.is(GlobalTag::ReportCount)) globals_.report_count = item.data;
    if (item.is(GlobalTag::Push)) stack_.push_back(globals_);
    if (item.is(GlobalTag::Pop)) {
      if (stack_.empty()) {
        doubtful_ = true;  // the kernel refuses the whole descriptor
      } else {
        globals_ = stack_.back();
        stack_.pop_back();
      }
    }
  }

  ItemRules rules_;
  Globals globals_;
  std::vector<Globals> stack_;
  std::vector<LocalUsage> usages_;
  uint32_t usage_minimum_ = 0;
  bool doubtful_ = false;
};

bool is_application_of(const TopLevelCollection &c, uint16_t page, uint16_t usage) {
  return c.type == kApplicationCollection && c.usage_page == page && c.usage == usage;
}

// What a mouse sends, by usage; in a Mouse or Pointer application none of these becomes a key
// below the joystick buttons.
bool is_mouse_usage(uint32_t page, uint32_t id) {
  switch (page) {
    case kUsagePageGenericDesktop:
      return id == 0x30 || id == 0x31 || id == 0x38 || id == 0x48;  // X, Y, Wheel, multiplier
    case kUsagePageButton: return id >= 1 && id <= 16;
    case kUsagePageConsumer: return id == 0x238;  // AC Pan
    default: return false;
  }
}

bool is_mouse_page(uint32_t page) {
  return page == kUsagePageGenericDesktop || page == kUsagePageButton || page == kUsagePageConsumer;
}

bool is_mouse_range(const LocalUsage &u) {
  for (uint32_t id = u.usage & 0xFFFF; id <= u.last; ++id) {
    if (!is_mouse_usage(u.usage >> 16, id)) return false;
  }
  return true;
}

bool is_mouse_application(uint32_t usage) {
  return usage == ((uint32_t{kUsagePageGenericDesktop} << 16) | kUsageMouse) ||
         usage == ((uint32_t{kUsagePageGenericDesktop} << 16) | kUsagePointer);
}

}  // namespace

std::vector<TopLevelCollection> top_level_collections(std::span<const uint8_t> d) {
  std::vector<TopLevelCollection> found;
  ItemState state;
  size_t depth = 0;
  walk_descriptor_items(d, [&](const DescriptorItem &item) {
    if (state.take(item)) return true;
    if (item.is(MainTag::Collection)) {
      if (depth == 0) {
        const auto &usages = state.usages_for_main();
        const uint32_t usage = usages.empty() ? 0 : usages.front().usage;
        found.push_back(
            {item.data, static_cast<uint16_t>(usage >> 16), static_cast<uint16_t>(usage & 0xFFFF)});
      }
      ++depth;
    } else if (item.is(MainTag::EndCollection) && depth > 0) {
      --depth;
    }
    state.end_main();
    return true;
  });
  return found;
}

bool has_mouse_collection(std::span<const uint8_t> d) {
  const auto collections = top_level_collections(d);
  return std::any_of(collections.begin(), collections.end(), [](const TopLevelCollection &c) {
    return is_application_of(c, kUsagePageGenericDesktop, kUsageMouse);
  });
}

bool is_mouse_only(std::span<const uint8_t> d) {
  ItemState state(ItemRules::Kernel);
  size_t depth = 0;
  bool any_application = false;
  bool mouse = true;
  const DescriptorWalk walk = walk_descriptor_items(d, [&](const DescriptorItem &item) {
    // Tag 15 under any prefix is a long item to the kernel, which refuses those.
    if (item.tag == 0xF) {
      mouse = false;
      return false;
    }
    if (state.take(item)) return true;
    const auto &usages = state.usages_for_main();
    if (item.is(MainTag::Collection)) {
      // The kernel takes the collection's type from the low byte and its usage from the first
      // pending one.
      if ((item.data & 0xFF) == kApplicationCollection) {
        any_application = true;
        mouse = !usages.empty() && is_mouse_application(usages.front().usage);
      } else {
        mouse = depth > 0;
      }
      ++depth;
    } else if (item.is(MainTag::EndCollection)) {
      mouse = depth > 0;
      if (depth > 0) --depth;
    } else if (item.is(MainTag::Input) || item.is(MainTag::Output) || item.is(MainTag::Feature)) {
      // An item without usages is padding to the kernel, yet its bits reach the hidraw node:
      // the usage page in force must be one of a mouse's.
      const uint32_t page = state.globals().usage_page;
      mouse =
          depth > 0 && (usages.empty() ? is_mouse_page(page)
                                       : std::all_of(usages.begin(), usages.end(), is_mouse_range));
    }
    // Other Main tags carry no field: the kernel only ends the pending usages, as here.
    state.end_main();
    return mouse;
  });
  return mouse && walk.complete && !walk.long_items && !state.doubtful() && depth == 0 &&
         any_application;
}

std::optional<DescriptorUsage> first_descriptor_usage(std::span<const uint8_t> d) {
  for (const TopLevelCollection &c : top_level_collections(d)) {
    if (c.type != kApplicationCollection) continue;
    if (c.usage_page == 0 && c.usage == 0) return std::nullopt;
    return DescriptorUsage{c.usage_page, c.usage};
  }
  return std::nullopt;
}

std::vector<OutputReportSpec> parse_hid_output_report_specs(std::span<const uint8_t> d) {
  std::vector<OutputReportSpec> specs;
  ItemState state;
  walk_descriptor_items(d, [&](const DescriptorItem &item) {
    if (state.take(item)) return true;
    if (item.is(MainTag::Output)) {
      const Globals &g = state.globals();
      const uint32_t bits = g.report_size * g.report_count;  // wraps, like the device's own math
      const uint32_t bytes = bits / 8 + (bits % 8 != 0 ? 1 : 0);
      specs.push_back(OutputReportSpec{bytes + 1, g.report_id});
    }
    state.end_main();
    return true;
  });
  return specs;
}

namespace {

// The record a field of a mouse's input report feeds, by usage; none for everything else.
enum class MouseUsage { None, Button, X, Y, Wheel, Pan };

MouseUsage mouse_usage(uint32_t usage, bool relative) {
  const uint32_t page = usage >> 16;
  const uint32_t id = usage & 0xFFFF;
  if (page == kUsagePageButton && id >= 1 && id <= kMouseReportButtons) return MouseUsage::Button;
  if (page == kUsagePageConsumer && id == 0x238) return MouseUsage::Pan;
  if (page != kUsagePageGenericDesktop) return MouseUsage::None;
  // An absolute X or Y (a tablet's, a remote desktop's position) is no count of the sensor.
  if (id == 0x30 && relative) return MouseUsage::X;
  if (id == 0x31 && relative) return MouseUsage::Y;
  if (id == 0x38) return MouseUsage::Wheel;
  return MouseUsage::None;
}

// The usage of the n-th field of a Variable item: its usages one per field, ranges counted, the
// last one repeated for the fields beyond them.
uint32_t nth_usage(const std::vector<LocalUsage> &usages, uint32_t n) {
  uint32_t last = 0;
  for (const LocalUsage &u : usages) {
    const uint32_t first = u.usage & 0xFFFF;
    const uint32_t span = u.last >= first ? u.last - first + 1 : 1;
    if (n < span) return u.usage + n;
    n -= span;
    last = (u.usage & 0xFFFF0000u) | std::max<uint32_t>(first, u.last);
  }
  return last;
}

// The field's bits of the report's body, little-endian as HID packs them; none when the report
// is too short to hold it.
std::optional<int64_t> field_value(const MouseReportField &f, std::span<const uint8_t> body) {
  if (uint64_t{f.bit} + f.size > uint64_t{body.size()} * 8) return std::nullopt;
  uint64_t bits = 0;
  for (uint32_t k = 0; k < f.size; ++k) {
    const uint32_t at = f.bit + k;
    bits |= uint64_t{(body[at / 8] >> (at % 8)) & 1u} << k;
  }
  if (f.is_signed && f.size < 64 && (bits >> (f.size - 1)) != 0) {
    return static_cast<int64_t>(bits) - (int64_t{1} << f.size);
  }
  return static_cast<int64_t>(bits);
}

}  // namespace

MouseReports read_mouse_reports(std::span<const uint8_t> d) {
  MouseReports reports;
  std::map<uint8_t, MouseReportLayout> by_id;  // by report ID, 0 when the reports are unnumbered
  std::map<uint8_t, uint32_t> bits;            // each report's body so far
  ItemState state(ItemRules::Kernel);
  walk_descriptor_items(d, [&](const DescriptorItem &item) {
    if (state.take(item)) return true;
    if (item.is(MainTag::Input)) {
      const Globals &g = state.globals();
      if (g.report_id != 0) reports.numbered = true;
      uint32_t &at = bits[g.report_id];
      MouseReportLayout &layout = by_id[g.report_id];
      layout.report_id = g.report_id;
      const bool constant = (item.data & 0x1) != 0;
      const bool variable = (item.data & 0x2) != 0;
      const bool relative = (item.data & 0x4) != 0;
      const auto &usages = state.usages_for_main();
      // Fields wider than 32 bits or past any real report's size carry nothing a mouse sends.
      const bool readable = !constant && variable && !usages.empty() && g.report_size >= 1 &&
                            g.report_size <= 32 && g.report_count <= 4096;
      for (uint32_t n = 0; readable && n < g.report_count; ++n) {
        const uint32_t usage = nth_usage(usages, n);
        const MouseReportField field{at + n * g.report_size, g.report_size, g.logical_minimum < 0};
        switch (mouse_usage(usage, relative)) {
          case MouseUsage::None: break;
          case MouseUsage::Button:
            layout.buttons.emplace_back(static_cast<uint8_t>(usage & 0xFF), field);
            break;
          case MouseUsage::X: layout.x.push_back(field); break;
          case MouseUsage::Y: layout.y.push_back(field); break;
          case MouseUsage::Wheel: layout.wheel.push_back(field); break;
          case MouseUsage::Pan: layout.pan.push_back(field); break;
        }
      }
      at += g.report_size * g.report_count;  // wraps, like the device's own arithmetic
    }
    state.end_main();
    return true;
  });
  for (auto &[id, layout] : by_id) {
    const uint32_t bytes = bits[id] / 8 + (bits[id] % 8 != 0 ? 1 : 0) + (reports.numbered ? 1 : 0);
    reports.max_input_bytes = std::max(reports.max_input_bytes, bytes);
    if (!layout.buttons.empty() || !layout.x.empty() || !layout.y.empty() ||
        !layout.wheel.empty() || !layout.pan.empty()) {
      reports.reports.push_back(std::move(layout));
    }
  }
  return reports;
}

MouseInput decode_mouse_report(const MouseReports &reports, std::span<const uint8_t> report) {
  MouseInput input;
  uint8_t id = 0;
  if (reports.numbered) {
    if (report.empty()) return input;
    id = report[0];
    report = report.subspan(1);
  }
  const auto layout = std::find_if(reports.reports.begin(), reports.reports.end(),
                                   [id](const MouseReportLayout &l) { return l.report_id == id; });
  if (layout == reports.reports.end()) return input;
  input.known = true;
  for (const auto &[button, field] : layout->buttons) {
    const std::optional<int64_t> v = field_value(field, report);
    if (!v) continue;
    const uint32_t bit = 1u << (button - 1);
    input.buttons_carried |= bit;
    if (*v != 0) input.buttons_down |= bit;
  }
  const auto sum = [&](const std::vector<MouseReportField> &fields) {
    int64_t total = 0;
    for (const MouseReportField &f : fields) total += field_value(f, report).value_or(0);
    return total;
  };
  input.dx = sum(layout->x);
  input.dy = sum(layout->y);
  input.wheel = sum(layout->wheel);
  input.pan = sum(layout->pan);
  return input;
}

}  // namespace qvn
