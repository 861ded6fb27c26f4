#include "common/hid_descriptor.h"

#include <algorithm>

namespace qvn {
namespace {

// The global items the readers use; Push saves them all, Pop restores them.
struct Globals {
  uint32_t usage_page = 0;
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint8_t report_id = 0;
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

}  // namespace qvn
