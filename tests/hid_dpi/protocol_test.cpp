// The vendor DPI protocols: exact report bytes against their exact log lines and DPI values,
// descriptors written from the HID class definition, and the DPI-table request buffers.
#include <gtest/gtest.h>

#include "common/hex.h"
#include "hid_dpi/fakes.h"
#include "hid_dpi/protocol.h"

namespace qvn {
namespace {

using testing::bytes_of;
using testing::LogCapture;
using testing::Transcript;
using Lines = std::vector<std::string>;

// A device that only has a descriptor and a write: what detection and the request touch.
class DescriptorDevice : public HidDevice {
 public:
  // Without a descriptor each attempt to read it fails, which is not the same as a readable
  // descriptor with no output report. Spaces between the bytes of the hex text are free, as the
  // fixtures below show.
  explicit DescriptorDevice(std::optional<std::string> descriptor_hex,
                            std::optional<std::string> write_error = std::nullopt)
      : write_error_(std::move(write_error)) {
    if (descriptor_hex) descriptor_ = bytes_of(*descriptor_hex);
  }
  // Present only because the interface asks for it; zero bytes means no report.
  Result<size_t> read_timeout(std::span<uint8_t>, int) override { return size_t{0}; }
  // The data is recorded before the error is returned, so a test can check what was sent even when
  // the write fails.
  Result<size_t> write(std::span<const uint8_t> data) override {
    writes.emplace_back(data.begin(), data.end());
    if (write_error_) return make_error(*write_error_);
    return data.size();
  }
  // Callers are expected to offer 4096 bytes. The copy relies on that, being far longer than any
  // fixture here, and the returned size tells the caller how much of the buffer was filled.
  Result<size_t> get_report_descriptor(std::span<uint8_t> buffer) override {
    ++descriptor_reads;
    EXPECT_EQ(buffer.size(), 4096u);
    if (!descriptor_) return make_error("descriptor unavailable");
    std::copy(descriptor_->begin(), descriptor_->end(), buffer.begin());
    return descriptor_->size();
  }
  std::vector<std::vector<uint8_t>> writes;
  // Lets a test prove that a decision was made without asking the device.
  int descriptor_reads = 0;

 private:
  std::optional<std::vector<uint8_t>> descriptor_;
  std::optional<std::string> write_error_;
};

// Descriptor fixtures, item by item (prefix then little-endian data).
// A vendor collection 0xFF01/0x10 with one 63-byte output report, ID 0xF0: a TarnC port.
const std::string kTarnCDescriptor = "06 01 ff  09 10  a1 01  85 f0  75 08  95 3f  91 02  c0";
// The same collection without a report ID and 64 bytes of output: a TarnA port.
const std::string kTarnADescriptor = "06 01 ff  09 10  a1 01  75 08  95 40  91 02  c0";

// The descriptor is unreadable, which would get a Tarn port rejected. Detection still succeeds,
// reads nothing from the device and logs nothing.
TEST(DetectProtocol, NordicIsKnownByItsUsageAlone) {
  Transcript log;
  LogCapture capture(log);
  DescriptorDevice device(std::nullopt);
  EXPECT_EQ(detect_protocol(device, 0xFF00, 0x0002, "/dev/hidraw1"), DpiProtocol::Nordic);
  EXPECT_EQ(device.descriptor_reads, 0);
  EXPECT_EQ(log.lines(), Lines{});
}

// Report ID 0xF0 wins wherever it stands in the descriptor. Failing that, the first output report
// decides: 0x00 means TarnA, and another ID is refused. Lengths in the log include the ID byte, so
// 95 07 shows as 8B. Report size and count carry over from one output item to the next, which is
// why the second report of the 0x05/0x06 case is also 4B.
TEST(DetectProtocol, ChoosesByTheOutputReportId) {
  // The label for both protocols together, used until the report ID has settled which one it is.
  const std::string family = "[HID DPI][TarnA/TarnC] ";
  struct Case {
    const char *name;
    // Empty stands for a descriptor that cannot be read. It ends in the same log line as a
    // descriptor whose only main item is an Input (81 02).
    std::optional<std::string> descriptor;
    // Empty means that the port is refused.
    std::optional<DpiProtocol> protocol;
    Lines log;
  } cases[] = {
      {"ID 0xF0 is TarnC",
       kTarnCDescriptor,
       DpiProtocol::TarnC,
       {family + "found 1 output reports in descriptor: [0xf0(64B)]; path=/dev/hidraw2",
        "[HID DPI][TarnC] protocol detected from Report ID=0xf0, output length=64 bytes"}},
      {"ID 0x00 is TarnA",
       kTarnADescriptor,
       DpiProtocol::TarnA,
       {family + "found 1 output reports in descriptor: [0x00(65B)]; path=/dev/hidraw2",
        "[HID DPI][TarnA] protocol detected from Report ID=0x00, output length=65 bytes"}},
      {"0x00 then 0xF0 picks 0xF0",
       "75 08 95 07 91 02 85 f0 95 3f 91 02",
       DpiProtocol::TarnC,
       {family + "found 2 output reports in descriptor: [0x00(8B), 0xf0(64B)]; path=/dev/hidraw2",
        "[HID DPI][TarnC] protocol detected from Report ID=0xf0, output length=64 bytes"}},
      {"0xF0 then 0x00 picks 0xF0",
       "85 f0 75 08 95 3f 91 02 85 00 95 07 91 02",
       DpiProtocol::TarnC,
       {family + "found 2 output reports in descriptor: [0xf0(64B), 0x00(8B)]; path=/dev/hidraw2",
        "[HID DPI][TarnC] protocol detected from Report ID=0xf0, output length=64 bytes"}},
      {"0x05 and 0x06 pick 0x05, unsupported",
       "85 05 75 08 95 03 91 02 85 06 91 02",
       std::nullopt,
       {family + "found 2 output reports in descriptor: [0x05(4B), 0x06(4B)]; path=/dev/hidraw2",
        family + "unsupported Report ID=0x05; closing path=/dev/hidraw2"}},
      {"no Output item",
       "06 01 ff 09 10 a1 01 75 08 95 40 81 02 c0",
       std::nullopt,
       {family + "cannot read output Report ID; closing path=/dev/hidraw2"}},
      {"unreadable descriptor",
       std::nullopt,
       std::nullopt,
       {family + "cannot read output Report ID; closing path=/dev/hidraw2"}},
  };
  for (const auto &c : cases) {
    // A fresh transcript for each case keeps one case's lines from counting against the next.
    Transcript log;
    LogCapture capture(log);
    DescriptorDevice device(c.descriptor);
    EXPECT_EQ(detect_protocol(device, 0xFF01, 0x0010, "/dev/hidraw2"), c.protocol) << c.name;
    EXPECT_EQ(log.lines(), c.log) << c.name;
  }
}

// 0xFF is never valid in UTF-8, and 0xC3 starts a two-byte sequence that the end of the path cuts
// off. Each becomes one replacement character, EF BF BD.
TEST(DetectProtocol, PathWithInvalidUtf8IsLoggedWithReplacement) {
  Transcript log;
  LogCapture capture(log);
  DescriptorDevice device(std::nullopt);
  EXPECT_FALSE(detect_protocol(device, 0xFF01, 0x0010, "/dev/\xFFhid\xC3"));
  EXPECT_EQ(log.lines(), Lines{"[HID DPI][TarnA/TarnC] cannot read output Report ID; closing "
                               "path=/dev/\xEF\xBF\xBDhid\xEF\xBF\xBD"});
}

// The spec is given as length, then report ID. The length counts the ID byte, so 65 leaves room
// for 64 bytes of payload and padding. When it is too short for the payload, the request is cut to
// fit and never made longer: 3 gives the ID and two payload bytes, 1 gives the ID alone. Nordic
// has no request, so its buffer is empty whatever the length.
TEST(BuildDpiTableRequest, ReportIdPayloadThenZeros) {
  // Byte 0 is the report ID, sent even when it is zero; the eight bytes behind it are the TarnA
  // payload.
  std::vector<uint8_t> tarn_a_65 = bytes_of("00 55 0e a5 0b 30 01 01 01");
  tarn_a_65.resize(65, 0);
  std::vector<uint8_t> tarn_c_65 = bytes_of("f0 0e 01 00 2e");
  tarn_c_65.resize(65, 0);
  EXPECT_EQ(build_dpi_table_request(DpiProtocol::TarnA, {65, 0x00}), tarn_a_65);
  EXPECT_EQ(build_dpi_table_request(DpiProtocol::TarnA, {3, 0x00}), bytes_of("00 55 0e"));
  EXPECT_EQ(build_dpi_table_request(DpiProtocol::TarnC, {65, 0xF0}), tarn_c_65);
  EXPECT_EQ(build_dpi_table_request(DpiProtocol::TarnC, {3, 0xF0}), bytes_of("f0 0e 01"));
  EXPECT_EQ(build_dpi_table_request(DpiProtocol::TarnC, {1, 0xF0}), bytes_of("f0"));
  EXPECT_TRUE(build_dpi_table_request(DpiProtocol::Nordic, {65, 0x00}).empty());
}

TEST(BuildDpiTableRequest, HostileLengthIsCappedAtWhatHidrawAccepts) {
  // 0xFFFFFFFF bits of output: half a gigabyte if taken at its word.
  const auto specs = parse_hid_output_report_specs(bytes_of("85 f0 77 ff ff ff ff 95 01 91 02"));
  // Stops the test here if parsing gave no spec, because the next lines index into the list.
  ASSERT_EQ(specs.size(), 1u);
  // 4294967295 bits round up to 536870912 bytes, plus one for the report ID. Rounding up by adding
  // 7 in 32 bits would wrap round to a tiny length, so this number also checks the width of the
  // arithmetic.
  EXPECT_EQ(specs[0].length, 536870913u);
  const auto buffer = build_dpi_table_request(DpiProtocol::TarnC, specs[0]);
  // The parser reports the length as declared, and the limit is applied where the buffer is built.
  // An assertion, since the comparison below reads the first six bytes.
  ASSERT_EQ(buffer.size(), kMaxOutputReportLength);
  // The cap shortens only the zero padding; ID and payload still lead.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 6),
            bytes_of("f0 0e 01 00 2e 00"));
}

// The request takes its length and report ID from the device's own descriptor. A descriptor that
// cannot be read and one without an output report end alike, in one log line and no write. Nordic
// is skipped silently even though its case offers a writable report.
TEST(RequestDpiTable, WritesAndLogsTheOutcome) {
  struct Case {
    const char *name;
    DpiProtocol protocol;
    std::optional<std::string> descriptor;
    std::optional<std::string> write_error;
    // The size of the one write expected, or 0 for none. It is the size attempted, so the failing
    // write still has 64.
    size_t written;
    Lines log;
  } cases[] = {
      {"TarnA",
       DpiProtocol::TarnA,
       kTarnADescriptor,
       std::nullopt,
       65,
       {"[HID DPI][TarnA] requested current DPI table (65 bytes written, report_id=0x00)"}},
      {"TarnC",
       DpiProtocol::TarnC,
       kTarnCDescriptor,
       std::nullopt,
       64,
       {"[HID DPI][TarnC] requested current DPI table (64 bytes written, report_id=0xf0)"}},
      {"write fails",
       DpiProtocol::TarnC,
       kTarnCDescriptor,
       "broken pipe",
       64,
       {"[HID DPI][TarnC] failed to request current DPI table: broken pipe"}},
      {"no output report",
       DpiProtocol::TarnA,
       "06 01 ff 09 10 a1 01 c0",
       std::nullopt,
       0,
       {"[HID DPI][TarnA] no writable output report found in HID descriptor"}},
      {"unreadable descriptor",
       DpiProtocol::TarnA,
       std::nullopt,
       std::nullopt,
       0,
       {"[HID DPI][TarnA] no writable output report found in HID descriptor"}},
      {"never to a Nordic port", DpiProtocol::Nordic, kTarnADescriptor, std::nullopt, 0, {}},
  };
  for (const auto &c : cases) {
    Transcript log;
    LogCapture capture(log);
    DescriptorDevice device(c.descriptor, c.write_error);
    request_dpi_table(device, c.protocol);
    EXPECT_EQ(log.lines(), c.log) << c.name;
    // Zero means that write was never called, not that it was called with an empty buffer.
    if (c.written == 0) {
      EXPECT_TRUE(device.writes.empty()) << c.name;
    } else {
      // Must hold before writes[0] is touched, and also shows that a failed write is not tried
      // again.
      ASSERT_EQ(device.writes.size(), 1u) << c.name;
      EXPECT_EQ(device.writes[0].size(), c.written) << c.name;
    }
  }
}

// What the monitor takes for granted of every row of the protocol table, so that a protocol is
// added by adding its unit and its row.
TEST(ProtocolTable, RowsAreConsistent) {
  const auto protocols = dpi_protocols();
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(protocols.empty());
  for (size_t i = 0; i < protocols.size(); ++i) {
    const DpiProtocolEntry &row = protocols[i];
    SCOPED_TRACE(std::string(row.label));
    // The lookups by protocol and by usage must lead back to the same row, or log lines would
    // carry another protocol's label.
    EXPECT_EQ(protocol_label(row.protocol), row.label);
    EXPECT_EQ(port_class_label(row.port.usage_page, row.port.usage), row.port.label);
    EXPECT_NE(row.decode, nullptr);
    // Detection must name exactly one row on each port.
    for (const DpiProtocolEntry &other : protocols.subspan(i + 1)) {
      if (other.port.usage_page != row.port.usage_page || other.port.usage != row.port.usage)
        continue;
      // Rows on one port class must agree on its label, since the class is named in the log before
      // the protocol is known.
      EXPECT_EQ(other.port.label, row.port.label);
      // Sharing a port class is allowed only if both rows can be told apart by an output report
      // ID, and the IDs must differ: TarnA has 0x00 and TarnC 0xF0 on 0xFF01/0x0010.
      EXPECT_TRUE(row.output_report_id && other.output_report_id)
          << "a port that its class alone names has one protocol";
      EXPECT_NE(row.output_report_id, other.output_report_id);
    }
  }
}

// Each row, on a port of its class whose one output report has the row's ID: detection names
// it, and the table request (if it has one) goes out behind that ID.
TEST(ProtocolTable, EveryRowIsDetectedAndAskedOnItsOwnPort) {
  // Goes through the table itself, so a newly added row is tested here without a change to this
  // code.
  for (const DpiProtocolEntry &row : dpi_protocols()) {
    SCOPED_TRACE(std::string(row.label));
    // A row that its port class alone identifies has no ID. Zero then fills the slot in the
    // descriptor and plays no part in detection.
    const uint8_t id = row.output_report_id.value_or(0);
    // Usage page (06) and usage (0A) are written with two data bytes, low byte first, so that any
    // 16-bit value fits. 75 08 95 3F 91 02 is an output report of 63 bytes. For an ID of 0 the
    // Report ID item is still present and must count as ID 0x00.
    std::vector<uint8_t> descriptor = {0x06,
                                       uint8_t(row.port.usage_page & 0xFF),
                                       uint8_t(row.port.usage_page >> 8),
                                       0x0A,
                                       uint8_t(row.port.usage & 0xFF),
                                       uint8_t(row.port.usage >> 8),
                                       0xA1,
                                       0x01,
                                       0x85,
                                       id,
                                       0x75,
                                       0x08,
                                       0x95,
                                       0x3F,
                                       0x91,
                                       0x02,
                                       0xC0};
    // The device takes hex text, so the bytes go through format_hex and are parsed back.
    DescriptorDevice device(format_hex(descriptor));
    Transcript log;
    LogCapture capture(log);
    EXPECT_EQ(detect_protocol(device, row.port.usage_page, row.port.usage, "/dev/hidraw7"),
              row.protocol);
    request_dpi_table(device, row.protocol);
    if (row.table_request.empty()) {
      EXPECT_TRUE(device.writes.empty());
    } else {
      ASSERT_EQ(device.writes.size(), 1u);
      const std::vector<uint8_t> &sent = device.writes[0];
      // 63 data bytes and the report ID. The size must be right before the comparison below, which
      // reads past the first byte.
      ASSERT_EQ(sent.size(), 64u);
      EXPECT_EQ(sent[0], id);
      // Compares only the row's own payload, starting behind the ID; what follows it is padding.
      EXPECT_TRUE(std::equal(row.table_request.begin(), row.table_request.end(), sent.begin() + 1));
    }
  }
}

// Page and usage must match as a pair. Each half of the second and third examples belongs to some
// port class, but not to the same one.
TEST(ProtocolTable, ACollectionOfNoPortClassIsNoTarget) {
  EXPECT_FALSE(is_target_port(0x0001, 0x0002));  // a plain mouse
  EXPECT_FALSE(is_target_port(0xFF00, 0x0010));  // one port's page with the other's usage
  EXPECT_FALSE(port_class_label(0xFF01, 0x0002));
}

// The six entries as they stand in the reports below, low byte first: 90 01 is 0x0190 = 400, and
// 90 65 is 0x6590 = 26000.
constexpr DpiTable kTable400 = {400, 800, 1600, 3200, 6400, 26000};

struct DecodeCase {
  const char *name;
  DpiProtocol protocol;
  std::string report;
  // Empty means that the report is ignored, which differs from a DPI of 0: a Nordic report can
  // carry that.
  std::optional<uint16_t> dpi;
  std::string log;  // empty: the report is ignored without a line
  // Stays at the default for level reports and ignored ones, neither of which may change the
  // table.
  DpiTable table_after = kDefaultDpiTable;
};

TEST(DecodeInputReport, ReportsAgainstTheirLinesAndValues) {
  using P = DpiProtocol;
  // Tarn frames may start a few bytes into the report, and offsets count from that start. In a
  // TarnA table frame byte 12 is the level and six little-endian entries follow; TarnC has both
  // one byte earlier. There the level is clamped to 1..6, so 9 gives index 5, and entries to
  // 50..50000, so e8 fd (65000) gives 50000. Level reports are stricter: level 0 or 7 is ignored.
  // The logged rate is the code less one, and 0 for code 0.
  const DecodeCase cases[] = {
      // Nordic
      {"nordic 800", P::Nordic, "06 00 00 20 03", 800,
       "[HID DPI][Nordic] IN   5 bytes: 06 00 00 20 03 | DPI=800"},
      {"nordic 0", P::Nordic, "06 00 00 00 00", 0,
       "[HID DPI][Nordic] IN   5 bytes: 06 00 00 00 00 | DPI=0"},
      {"nordic is not clamped", P::Nordic, "06 11 22 e8 fd 99", 65000,
       "[HID DPI][Nordic] IN   6 bytes: 06 11 22 e8 fd 99 | DPI=65000"},
      {"nordic 4 bytes", P::Nordic, "06 00 00 20", std::nullopt, ""},
      {"nordic byte 0 is 0x05", P::Nordic, "05 00 00 20 03", std::nullopt, ""},
      // TarnA table reports
      {"tarnA table", P::TarnA,
       "aa 0e 00 00 00 00 00 00 00 00 00 00 02 90 01 20 03 40 06 80 0c 00 19 90 65", 800,
       "[HID DPI][TarnA] IN  25 bytes: aa 0e 00 00 00 00 00 00 00 00 00 00 02 90 01 20 03 40 06 80 0c "
       "00 19 90 65 | DPI table=[400, 800, 1600, 3200, 6400, 26000], current index=1, DPI=800",
       kTable400},
      {"tarnA absent table, level 9", P::TarnA,
       "aa 0e 00 00 00 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 00", 12000,
       "[HID DPI][TarnA] IN  25 bytes: aa 0e 00 00 00 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 00 "
       "00 00 00 00 | DPI table=[800, 1600, 2400, 3200, 5000, 12000], current index=5, DPI=12000"},
      {"tarnA first entry 0 with a later byte set, level 0",
       P::TarnA,
       "aa 0e 00 00 00 00 00 00 00 00 00 00 00 00 00 20 03 40 06 80 0c 00 19 90 65",
       50,
       "[HID DPI][TarnA] IN  25 bytes: aa 0e 00 00 00 00 00 00 00 00 00 00 00 00 00 20 03 40 06 80 0c "
       "00 19 90 65 | DPI table=[50, 800, 1600, 3200, 6400, 26000], current index=0, DPI=50",
       {50, 800, 1600, 3200, 6400, 26000}},
      {"tarnA table frame of 24 bytes", P::TarnA,
       "aa 0e 00 00 00 00 00 00 00 00 00 00 02 90 01 20 03 40 06 80 0c 00 19 90", std::nullopt, ""},
      // TarnA level reports
      {"tarnA level at byte 1, rate code 4", P::TarnA, "01 aa fa 00 00 00 00 00 00 10 03 04", 2400,
       "[HID DPI][TarnA] IN  12 bytes: 01 aa fa 00 00 00 00 00 00 10 03 04 | index=2, rate=3, DPI=2400"},
      {"tarnA level, rate code 0", P::TarnA, "aa fa 00 00 00 00 00 00 10 01 00", 800,
       "[HID DPI][TarnA] IN  11 bytes: aa fa 00 00 00 00 00 00 10 01 00 | index=0, rate=0, DPI=800"},
      {"tarnA 0xAA at byte 4", P::TarnA, "01 02 03 04 aa fa 00 00 00 00 00 00 10 03 04",
       std::nullopt, ""},
      {"tarnA level 0", P::TarnA, "aa fa 00 00 00 00 00 00 10 00 01", std::nullopt, ""},
      {"tarnA level 7", P::TarnA, "aa fa 00 00 00 00 00 00 10 07 01", std::nullopt, ""},
      {"tarnA marker not 0x10", P::TarnA, "aa fa 00 00 00 00 00 00 11 03 01", std::nullopt, ""},
      {"tarnA level frame of 10 bytes", P::TarnA, "aa fa 00 00 00 00 00 00 10 03", std::nullopt,
       ""},
      {"tarnA frame of 1 byte", P::TarnA, "00 aa", std::nullopt, ""},
      {"tarnA unknown frame type", P::TarnA, "aa 0f 00 00 00 00 00 00 10 03 01", std::nullopt, ""},
      // TarnC
      {"tarnC table at byte 1 with clamps",
       P::TarnC,
       "f0 0e 00 00 00 00 00 00 00 00 00 00 02 10 00 e8 fd 20 03 40 06 80 0c 00 19",
       50000,
       "[HID DPI][TarnC] IN  25 bytes: f0 0e 00 00 00 00 00 00 00 00 00 00 02 10 00 e8 fd 20 03 40 06 "
       "80 0c 00 19 | DPI table=[50, 50000, 800, 1600, 3200, 6400], current index=1, DPI=50000",
       {50, 50000, 800, 1600, 3200, 6400}},
      {"tarnC absent table ff ff ff", P::TarnC,
       "0e 00 00 00 00 00 00 00 00 00 00 03 ff ff ff 00 00 00 00 00 00 00 00 00", 2400,
       "[HID DPI][TarnC] IN  24 bytes: 0e 00 00 00 00 00 00 00 00 00 00 03 ff ff ff 00 00 00 00 00 00 "
       "00 00 00 | DPI table=[800, 1600, 2400, 3200, 5000, 12000], current index=2, DPI=2400"},
      {"tarnC table frame of 23 bytes", P::TarnC,
       "0e 00 00 00 00 00 00 00 00 00 00 03 90 01 20 03 40 06 80 0c 00 19 90", std::nullopt, ""},
      {"tarnC 0x0E only after byte 3", P::TarnC,
       "01 02 03 04 0e 00 00 00 00 00 00 00 00 00 00 03 90 01 20 03 40 06 80 0c 00 19 90 65",
       std::nullopt, ""},
      {"tarnC level", P::TarnC, "fa 00 00 00 00 00 00 00 04 02", 3200,
       "[HID DPI][TarnC] IN  10 bytes: fa 00 00 00 00 00 00 00 04 02 | index=3, rate=1, DPI=3200"},
      {"tarnC level needs no marker", P::TarnC, "01 fa 00 00 00 00 00 00 00 06 00", 12000,
       "[HID DPI][TarnC] IN  11 bytes: 01 fa 00 00 00 00 00 00 00 06 00 | index=5, rate=0, DPI=12000"},
      {"tarnC level 7", P::TarnC, "fa 00 00 00 00 00 00 00 07 02", std::nullopt, ""},
      {"tarnC level frame of 9 bytes", P::TarnC, "fa 00 00 00 00 00 00 00 03", std::nullopt, ""},
      {"tarnC frames a TarnA level report at its 0xFA", P::TarnC,
       "aa fa 00 00 00 00 00 00 10 03 01", 2400,
       "[HID DPI][TarnC] IN  11 bytes: aa fa 00 00 00 00 00 00 10 03 01 | index=2, rate=0, DPI=2400"},
  };
  for (const auto &c : cases) {
    Transcript log;
    LogCapture capture(log);
    // Each case starts from the default table, so a table stored by one cannot leak into the next.
    DpiTable table = kDefaultDpiTable;
    EXPECT_EQ(decode_input_report(c.protocol, table, bytes_of(c.report)), c.dpi) << c.name;
    // An ignored report must leave no line at all, not an empty one.
    EXPECT_EQ(log.lines(), c.log.empty() ? Lines{} : Lines{c.log}) << c.name;
    // Checked for ignored reports too: a frame one byte short must not have stored part of its
    // entries.
    EXPECT_EQ(table, c.table_after) << c.name;
  }
}

// The table is kept by the caller, one per port, and updated by table reports. The same level
// report therefore gives 2400 before the table arrives and 1600 after it, being entry 3 of each.
TEST(DecodeInputReport, LevelReportsReadThePortsLastTable) {
  Transcript log;
  LogCapture capture(log);
  for (auto [protocol, table_report, level_report] :
       {std::tuple{DpiProtocol::TarnA,
                   "aa 0e 00 00 00 00 00 00 00 00 00 00 01 90 01 20 03 40 06 80 0c 00 19 90 65",
                   "aa fa 00 00 00 00 00 00 10 03 01"},
        std::tuple{DpiProtocol::TarnC,
                   "0e 00 00 00 00 00 00 00 00 00 00 01 90 01 20 03 40 06 80 0c 00 19 90 65",
                   "fa 00 00 00 00 00 00 00 03 01"}}) {
    // A new table for each protocol, as for a newly opened port.
    DpiTable table = kDefaultDpiTable;
    EXPECT_EQ(decode_input_report(protocol, table, bytes_of(level_report)), 2400);
    // The level byte in this report is 01, so it selects the first entry of the table it has just
    // delivered.
    EXPECT_EQ(decode_input_report(protocol, table, bytes_of(table_report)), 400);
    EXPECT_EQ(table, kTable400);
    EXPECT_EQ(decode_input_report(protocol, table, bytes_of(level_report)), 1600);
    // A later absent table puts the default table back.
    std::string absent = table_report;
    // The last 35 characters are twelve bytes of two digits with eleven spaces between them, which
    // is the whole table. The level byte before them stays 01, so the default's first entry, 800,
    // is expected.
    absent.replace(absent.size() - 35, 35, "00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(decode_input_report(protocol, table, bytes_of(absent)), 800);
    EXPECT_EQ(table, kDefaultDpiTable);
  }
  // Four reports for each of two protocols, one line each.
  EXPECT_EQ(log.lines().size(), 8u);
}

// Three digits fill the field, so "IN 256 bytes" has no extra spaces where a five-byte report
// prints "IN   5 bytes".
TEST(DecodeInputReport, CountIsRightAlignedInThreeCharacters) {
  Transcript log;
  LogCapture capture(log);
  std::vector<uint8_t> report = bytes_of("06 00 00 20 03");
  // The bytes after the fifth are zeros and do not affect the DPI. They are there to make the
  // report long.
  report.resize(256, 0);
  DpiTable table = kDefaultDpiTable;
  EXPECT_EQ(decode_input_report(DpiProtocol::Nordic, table, report), 800);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // 49 characters are the 32 of the prefix and the first six bytes as hex, 6 * 3 - 1 = 17.
  EXPECT_EQ(lines[0].substr(0, 49), "[HID DPI][Nordic] IN 256 bytes: 06 00 00 20 03 00");
  // Each byte takes two digits and a space, except that the last has no space: 256 * 3 - 1 = 767.
  // The exact size shows that a long report is logged whole, without being shortened.
  EXPECT_EQ(lines[0].size(), std::string("[HID DPI][Nordic] IN 256 bytes: ").size() + 256 * 3 - 1 +
                                 std::string(" | DPI=800").size());
  EXPECT_TRUE(lines[0].ends_with("00 00 | DPI=800"));
}

}  // namespace
}  // namespace qvn
