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

// A Usage as the parser keeps it until the next Main item: the page in its high half.
struct LocalUsage {
  uint32_t usage = 0;
  bool extended = false;  // four bytes: the page came with it
};

// The global and local state of a descriptor as its items go by.
class ItemState {
 public:
  // Takes a global or local item; false when the item is neither (a Main item).
  bool take(const DescriptorItem &item) {
    if (item.type == ItemType::Global) {
      take_global(item);
      return true;
    }
    if (item.type == ItemType::Local) {
      if (item.is(LocalTag::Usage)) {
        const bool extended = item.size == 4;
        usages_.push_back(
            {extended ? item.data : (globals_.usage_page << 16) | item.data, extended});
      }
      return true;
    }
    return false;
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
  void end_main() { usages_.clear(); }

  const Globals &globals() const { return globals_; }

 private:
  void take_global(const DescriptorItem &item) {
    if (item.is(GlobalTag::UsagePage)) globals_.usage_page = item.data & 0xFFFF;
    if (item.is(GlobalTag::ReportSize)) globals_.report_size = item.data;
    if (item.is(GlobalTag::ReportId)) globals_.report_id = static_cast<uint8_t>(item.data & 0xFF);
    if (item.is(GlobalTag::ReportCount)) globals_.report_count = item.data;
    if (item.is(GlobalTag::Push)) stack_.push_back(globals_);
    if (item.is(GlobalTag::Pop) && !stack_.empty()) {
      globals_ = stack_.back();
      stack_.pop_back();
    }
  }

  Globals globals_;
  std::vector<Globals> stack_;
  std::vector<LocalUsage> usages_;
};

bool is_application_of(const TopLevelCollection &c, uint16_t page, uint16_t usage) {
  return c.type == kApplicationCollection && c.usage_page == page && c.usage == usage;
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
  const auto collections = top_level_collections(d);
  return !collections.empty() &&
         std::all_of(collections.begin(), collections.end(), [](const TopLevelCollection &c) {
           return is_application_of(c, kUsagePageGenericDesktop, kUsageMouse) ||
                  is_application_of(c, kUsagePageGenericDesktop, kUsagePointer);
         });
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
