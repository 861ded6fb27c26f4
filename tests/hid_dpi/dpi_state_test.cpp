// The shared DPI record that the snapshot reads: its three write operations.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hid_dpi/dpi_state.h"

namespace qvn {
namespace {

struct DpiOp {
  enum Kind { Publish, Clear, Connect } kind;
  uint16_t value = 0;  // Publish: the DPI; Connect: 0 or 1
};
DpiOp publish(uint16_t v) { return {DpiOp::Publish, v}; }
DpiOp clear() { return {DpiOp::Clear, 0}; }
// The flag travels in the numeric field as 0 or 1, and the test turns it back into a bool with a
// comparison against 0.
DpiOp connect(bool flag) { return {DpiOp::Connect, flag}; }

// Only the reading left after the last operation is compared, so a rule about an intermediate
// state needs a case that ends there. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits or underscores.
struct DpiCase {
  std::string name;
  std::vector<DpiOp> ops;
  // Empty means that no DPI is known, which differs from a published 0: the ZeroIsAValue case
  // expects 0 here, not an empty optional.
  std::optional<uint16_t> dpi;
  bool connected;
};

class DpiStateTest : public ::testing::TestWithParam<DpiCase> {};

TEST_P(DpiStateTest, EndsInExpectedReading) {
  DpiState state;
  for (const DpiOp &op : GetParam().ops) {
    switch (op.kind) {
      case DpiOp::Publish: state.publish_dpi(op.value); break;
      case DpiOp::Clear: state.clear_dpi(); break;
      case DpiOp::Connect: state.set_connected(op.value != 0); break;
    }
  }
  DpiReading r = state.read();
  EXPECT_EQ(r.dpi, GetParam().dpi);
  EXPECT_EQ(r.connected, GetParam().connected);
  // The stop flag shares the record with the reading, and none of the three writes may raise it.
  EXPECT_FALSE(state.stop.load());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DpiStateTest,
    ::testing::ValuesIn(std::vector<DpiCase>{
        {"CreatedEmptyAndDisconnected", {}, std::nullopt, false},
        {"PublishConnectsAndSets", {publish(800)}, 800, true},
        {"LastPublishWins", {publish(800), publish(65535)}, 65535, true},
        {"ClearKeepsConnection", {publish(800), clear()}, std::nullopt, true},
        {"SameConnectionKeepsValue", {publish(1600), connect(true)}, 1600, true},
        {"DisconnectDropsValue", {publish(1600), connect(false)}, std::nullopt, false},
        {"ConnectingDropsStaleValue",
         {publish(1600), connect(false), connect(true)},
         std::nullopt,
         true},
        {"ConnectedWithoutValue", {connect(true)}, std::nullopt, true},
        {"ZeroIsAValue", {publish(0)}, 0, true},
    }),
    [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace qvn
