// The translation of macOS tap events into NativeMouseEvent records, as a table of cases: event
// type, integer fields, location and timestamp in; the records handed to the callback out.
#include "platform/macos/tap_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace qvn::bridge::macos {
namespace {

// Offers the four const getters that the translation reads an event through. CountingReader below
// has the same four and shares no base class with this type, so a new getter needed by the
// translation must be added to both.
struct FakeEvent {
  std::map<uint32_t, int64_t> fields;
  Location where;
  uint64_t time = 0;
  bool inverted = false;  // by the user's "natural scrolling"

  int64_t field(uint32_t number) const {
    // A field that a case leaves out reads as 0, so each builder lists just the fields that matter
    // to it. A lookup with find also keeps the getter const, which operator[] on the map would not
    // allow, since it inserts.
    auto found = fields.find(number);
    return found == fields.end() ? 0 : found->second;
  }
  Location location() const { return where; }
  uint64_t timestamp() const { return time; }
  bool direction_inverted() const { return inverted; }
};

// The context must be the address of a vector of NativeMouseEvent, as TableOfCases passes it. The
// record is copied, so the pointer need not stay valid after the call.
void record_into(void *context, const NativeMouseEvent *event) {
  static_cast<std::vector<NativeMouseEvent> *>(context)->push_back(*event);
}

// The record kinds are spelled out as numbers instead of being taken from the header, so a
// renumbering on the translation's side fails the table.
constexpr uint32_t kButton = 3, kWheel = 4, kSideWheel = 5, kMotion = 6;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The defaults make a button or wheel row demand 0 for the location and both deltas. The values
// are passed on by position, so their order must follow the fields of NativeMouseEvent.
NativeMouseEvent rec(uint32_t kind, uint32_t button, int64_t value, uint64_t ts, double x = 0,
                     double y = 0, int32_t dx = 0, int32_t dy = 0) {
  return NativeMouseEvent{kind, button, value, ts, x, y, dx, dy};
}

// Doubles compared so that NaN matches NaN: a non-finite location is handed on as it is.
bool same(const NativeMouseEvent &a, const NativeMouseEvent &b) {
  // Plain == is false for two NaNs, which would fail the non-finite case even when the location
  // came through intact. Infinities need no such help, as each equals itself.
  auto eq = [](double p, double q) { return (std::isnan(p) && std::isnan(q)) || p == q; };
  return a.kind == b.kind && a.button == b.button && a.value == b.value &&
         a.timestamp == b.timestamp && eq(a.x, b.x) && eq(a.y, b.y) && a.dx == b.dx && a.dy == b.dy;
}

// Used for failure messages alone. std::to_string prints doubles with six decimals, so two records
// that differ by less than that can look alike here and still compare unequal.
std::string show(const std::vector<NativeMouseEvent> &records) {
  std::string out;
  for (const auto &r : records) {
    out += "{kind " + std::to_string(r.kind) + " button " + std::to_string(r.button) + " value " +
           std::to_string(r.value) + " ts " + std::to_string(r.timestamp) + " x " +
           std::to_string(r.x) + " y " + std::to_string(r.y) + " dx " + std::to_string(r.dx) +
           " dy " + std::to_string(r.dy) + "} ";
  }
  return out.empty() ? "none" : out;
}

struct Case {
  const char *name;
  uint32_t type;
  FakeEvent event;
  // In the order the callback must receive them; an empty list means the callback must not be
  // called at all.
  std::vector<NativeMouseEvent> expected;
};

// Every button event carries a location and deltas too: a button record must still hold 0 there.
FakeEvent button(int64_t number) {
  // The number is the tap's, counted from 0, while records count from 1: 0 becomes button 1 and 4
  // becomes button 5. From 5 up, or below 0, no record is expected. The range has to be checked on
  // the full 64 bits, because 1 << 40 cut to 32 bits would be 0 and pass for the left button.
  return FakeEvent{
      {{kFieldMouseButtonNumber, number}, {kFieldMouseDeltaX, 9}, {kFieldMouseDeltaY, 9}},
      {50, 60},
      77};
}

// The deltas as the tap reads them: Apple's horizontal axis positive to the left, both axes
// inverted when `inverted` (natural scrolling) is set.
FakeEvent scroll(int64_t v, int64_t h, int64_t pv, int64_t ph, bool inverted = false) {
  // The vertical axis is turned only when inverted is set, so v of -2 gives 2. The horizontal axis
  // is turned once for Apple's sign and once more when inverted, so h of -1 gives 1 uninverted,
  // while an inverted h of 1 stays 1 and INT64_MIN stays INT64_MIN. Pixel deltas count only where
  // the line delta of that axis is 0, and then just by sign: pv of -7 gives -1. The stray mouse
  // delta and the location must not reach a wheel record.
  return FakeEvent{{{kFieldScrollDeltaAxis1, v},
                    {kFieldScrollDeltaAxis2, h},
                    {kFieldScrollPointDeltaAxis1, pv},
                    {kFieldScrollPointDeltaAxis2, ph},
                    {kFieldMouseDeltaX, 4}},
                   {50, 60},
                   88,
                   inverted};
}

// Deltas are 64-bit here although a record holds 32-bit ones, so a case can go out of range:
// 0x1'0000'0005 must come out as 5, and 0xFFFF'FFFF as -1.
FakeEvent motion(double x, double y, int64_t dx, int64_t dy) {
  return FakeEvent{{{kFieldMouseDeltaX, dx}, {kFieldMouseDeltaY, dy}}, {x, y}, 99};
}

// The timestamps 77, 88 and 99 come from the button, scroll and motion builders, so a row's
// expected records must use the one that belongs to its builder.
const Case kCases[] = {
    {"left down", kEventLeftMouseDown, button(0), {rec(kButton, 1, 1, 77)}},
    {"left up", kEventLeftMouseUp, button(0), {rec(kButton, 1, 0, 77)}},
    {"right down", kEventRightMouseDown, button(1), {rec(kButton, 2, 1, 77)}},
    {"right up", kEventRightMouseUp, button(1), {rec(kButton, 2, 0, 77)}},
    {"middle down", kEventOtherMouseDown, button(2), {rec(kButton, 3, 1, 77)}},
    {"x1 up", kEventOtherMouseUp, button(3), {rec(kButton, 4, 0, 77)}},
    {"x2 down", kEventOtherMouseDown, button(4), {rec(kButton, 5, 1, 77)}},
    {"sixth button dropped", kEventOtherMouseDown, button(5), {}},
    {"huge button number dropped", kEventOtherMouseUp, button(int64_t{1} << 40), {}},
    {"negative button number dropped", kEventOtherMouseDown, button(-1), {}},

    // Records count up and right as positive; Apple's horizontal -1 is a step to the right.
    {"scroll both axes, vertical first",
     kEventScrollWheel,
     scroll(2, -1, 30, -10),
     {rec(kWheel, 0, 2, 88), rec(kSideWheel, 0, 1, 88)}},
    {"pixel-only vertical scroll is one step",
     kEventScrollWheel,
     scroll(0, 0, -7, 0),
     {rec(kWheel, 0, -1, 88)}},
    {"pixel-only horizontal scroll is one step, leftward",
     kEventScrollWheel,
     scroll(0, 0, 0, 300),
     {rec(kSideWheel, 0, -1, 88)}},
    // Natural scrolling (on by default) hands the tap inverted deltas: the wheel rolled up and
    // tilted right arrives as down and left, and is counted as what the wheel did.
    {"natural scrolling undone on both axes",
     kEventScrollWheel,
     scroll(-2, 1, -30, 10, true),
     {rec(kWheel, 0, 2, 88), rec(kSideWheel, 0, 1, 88)}},
    {"natural scrolling undone on a pixel-only scroll",
     kEventScrollWheel,
     scroll(0, 0, 7, -300, true),
     {rec(kWheel, 0, -1, 88), rec(kSideWheel, 0, -1, 88)}},
    {"natural scrolling with no delta: no record", kEventScrollWheel, scroll(0, 0, 0, 0, true), {}},
    {"turning round the most negative delta holds it at the largest",
     kEventScrollWheel,
     scroll(INT64_MIN, INT64_MIN, 0, 0, true),
     {rec(kWheel, 0, INT64_MAX, 88), rec(kSideWheel, 0, INT64_MIN, 88)}},
    {"a leftward most negative delta holds at the largest rightward",
     kEventScrollWheel,
     scroll(0, INT64_MIN, 0, 0),
     {rec(kSideWheel, 0, INT64_MAX, 88)}},
    {"line delta wins over pixels",
     kEventScrollWheel,
     scroll(3, 0, -40, 0),
     {rec(kWheel, 0, 3, 88)}},
    {"no line and no pixel delta", kEventScrollWheel, scroll(0, 0, 0, 0), {}},
    {"64-bit wheel delta kept whole",
     kEventScrollWheel,
     scroll(int64_t{1} << 40, 0, 0, 0),
     {rec(kWheel, 0, int64_t{1} << 40, 88)}},

    {"moved",
     kEventMouseMoved,
     motion(10.5, -300, 3, -2),
     {rec(kMotion, 0, 0, 99, 10.5, -300, 3, -2)}},
    {"left dragged",
     kEventLeftMouseDragged,
     motion(1, 2, 1, 0),
     {rec(kMotion, 0, 0, 99, 1, 2, 1, 0)}},
    {"right dragged",
     kEventRightMouseDragged,
     motion(1, 2, 0, 1),
     {rec(kMotion, 0, 0, 99, 1, 2, 0, 1)}},
    {"other dragged",
     kEventOtherMouseDragged,
     motion(1, 2, -1, -1),
     {rec(kMotion, 0, 0, 99, 1, 2, -1, -1)}},
    {"deltas cut to their low 32 bits",
     kEventMouseMoved,
     motion(0, 0, 0x1'0000'0005LL, 0xFFFF'FFFFLL),
     {rec(kMotion, 0, 0, 99, 0, 0, 5, -1)}},
    {"negative 64-bit deltas keep their low half",
     kEventMouseMoved,
     motion(0, 0, -0x1'0000'0003LL, INT64_MIN),
     {rec(kMotion, 0, 0, 99, 0, 0, -3, 0)}},
    {"no movement is still handed on",
     kEventMouseMoved,
     motion(5, 5, 0, 0),
     {rec(kMotion, 0, 0, 99, 5, 5, 0, 0)}},
    {"non-finite location handed on for the engine to convert",
     kEventMouseMoved,
     motion(kNaN, -kInf, 1, 1),
     {rec(kMotion, 0, 0, 99, kNaN, -kInf, 1, 1)}},
    // The tap's mask admits only pointer types; anything else would read as motion, and a
    // non-pointer event has no deltas, so the engine drops it.
    {"unknown type read as motion", 10, motion(7, 8, 0, 0), {rec(kMotion, 0, 0, 99, 7, 8, 0, 0)}},

    {"disabled by time-out: no record", kEventTapDisabledByTimeout, motion(1, 1, 1, 1), {}},
    {"disabled by user input: no record", kEventTapDisabledByUserInput, motion(1, 1, 1, 1), {}},
};

TEST(TranslatePointerEvent, TableOfCases) {
  for (const Case &c : kCases) {
    std::vector<NativeMouseEvent> records;
    // The address of records comes back to record_into as its context, so it must be a vector of
    // exactly that type.
    translate_pointer_event(c.type, c.event, record_into, &records);
    // Sizes are compared first, which keeps the index into expected in range; the loop then stops
    // at the first record that differs.
    bool equal = records.size() == c.expected.size();
    for (size_t i = 0; equal && i < records.size(); ++i) equal = same(records[i], c.expected[i]);
    EXPECT_TRUE(equal) << c.name << ": got " << show(records) << " expected " << show(c.expected);
  }
}

// A moved event with a callback would have its deltas, location and timestamp read, so a count of
// 0 shows that the callback is checked before the event is touched.
TEST(TranslatePointerEvent, NullCallbackReadsNothing) {
  struct CountingReader {
    // Mutable because the getters are const, as in FakeEvent, and still have to count their calls.
    mutable int reads = 0;
    int64_t field(uint32_t) const { return ++reads, 1; }
    Location location() const { return ++reads, Location{}; }
    uint64_t timestamp() const { return ++reads, 0u; }
    bool direction_inverted() const { return ++reads, false; }
  } reader;
  translate_pointer_event(kEventMouseMoved, reader, nullptr, nullptr);
  EXPECT_EQ(reader.reads, 0);
}

TEST(TranslatePointerEvent, EventMaskHoldsExactlyThePointerTypes) {
  const uint32_t types[] = {kEventLeftMouseDown,     kEventLeftMouseUp,      kEventRightMouseDown,
                            kEventRightMouseUp,      kEventMouseMoved,       kEventLeftMouseDragged,
                            kEventRightMouseDragged, kEventScrollWheel,      kEventOtherMouseDown,
                            kEventOtherMouseUp,      kEventOtherMouseDragged};
  uint64_t mask = 0;
  // Each type number is a bit position. The one is widened to 64 bits first so that the shift is
  // done in the mask's own width. The two tap-disabled types have no place here: Apple numbers
  // them 0xFFFFFFFE and 0xFFFFFFFF, far beyond the last bit.
  for (uint32_t type : types) mask |= uint64_t{1} << type;
  EXPECT_EQ(mask, kPointerEventMask);
  // The comparison above uses the same constants on both sides and could miss a wrong type number;
  // this literal pins the numbers themselves. Types 1 to 7 add up to 254, and 22, 25, 26 and 27
  // add 239075328.
  EXPECT_EQ(kPointerEventMask, 239075582u);
}

// Both the result and the type must be 0. The failed results include one that is negative as an
// int32_t and one that is positive, so testing only the sign of the result would not be enough.
TEST(IsCountedReport, OnlySuccessfulInputReports) {
  struct {
    int32_t result;
    uint32_t type;
    bool counted;
  } cases[] = {
      {0, 0, true},                                   // input
      {0, 1, false},                                  // output
      {0, 2, false},                                  // feature
      {static_cast<int32_t>(0xE00002D8u), 0, false},  // failed input
      {1, 0, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(is_counted_report(c.result, c.type), c.counted) << c.result << " " << c.type;
  }
}

}  // namespace
}  // namespace qvn::bridge::macos
