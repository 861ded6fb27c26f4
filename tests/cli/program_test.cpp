// The real quorvane-cli program, run as a user runs it, on fixture files.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/input.h>
#include <poll.h>
#include <pty.h>
#endif

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/identity.h"
#include "diagnostics/sensor_streams.h"
#include "run_program.h"

namespace qvn::testing {
namespace {

const std::string kCli = QVN_CLI_PATH;
const std::string kFixtures = QVN_CLI_FIXTURES;

// macOS's feeds read the HID manager's live devices only: there no command takes a recording or
// a node with --device, so the cases built on recordings run on Linux.
#ifdef __APPLE__
#define QVN_NEEDS_RECORDINGS() \
  GTEST_SKIP() << "macOS's feeds read live HID devices; --device takes no recording there"
#else
#define QVN_NEEDS_RECORDINGS() static_cast<void>(0)
#endif

// Where macOS, not a node's permission, stands between the program and the mice.
#ifdef __APPLE__
constexpr const char *kNoInputHint = "Input Monitoring";
#else
constexpr const char *kNoInputHint = "debounced";
#endif

ProgramRun cli(const std::vector<std::string> &args, const std::string &stdin_path = "/dev/null") {
  return run_program(kCli, args, stdin_path);
}

// A scratch file that goes away with the test.
class TempFile {
 public:
  explicit TempFile(const std::string &content) {
    char name[] = "/tmp/qvn-cli-test.XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      (void)!write(fd, content.data(), content.size());
      close(fd);
    }
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A folder of its own for each case, so that a leftover temporary file shows.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/qvn-cli-out.XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() {
    for (const std::string &n : entries()) std::remove((path_ + "/" + n).c_str());
    rmdir(path_.c_str());
  }
  const std::string &path() const { return path_; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR *dir = opendir(path_.c_str())) {
      while (dirent *e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(dir);
    }
    return names;
  }

 private:
  std::string path_;
};

// ---- replay ----

TEST(Replay, GoldenSessionGivesTheEnginesSnapshots) {
  // session.expected was written from the engine's rules (motion, buttons and the gesture,
  // wheels and their saturation, rate measurement and its idle and reset cases, window
  // failures, DPI operations, clear and enable); the program must answer exactly that.
  const std::string expected = read_file(kFixtures + "/session.expected");
  ASSERT_FALSE(expected.empty());
  const ProgramRun from_file = cli({"replay", kFixtures + "/session.replay"});
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(from_file.err, "");
  EXPECT_EQ(from_file.out, expected);

  const ProgramRun from_stdin = cli({"replay", "-"}, kFixtures + "/session.replay");
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, expected);
}

TEST(Replay, BadLineStopsWithItsNumberAndKeepsEarlierOutput) {
  const std::string good =
      "{\"event\":{\"kind\":6,\"x\":3,\"y\":4,\"dx\":1,\"dy\":1}}\n"
      "{\"snapshot\":{\"t_ns\":0,\"reports\":0,\"access\":1,\"window\":[0,0],\"scale\":1}}\n";
  const std::string after =
      "{\"snapshot\":{\"t_ns\":1,\"reports\":0,\"access\":1,\"window\":[0,0],\"scale\":1}}\n";
  const std::string first_snapshot = cli({"replay", "-"}, TempFile(good).path()).out;
  ASSERT_EQ(split_lines(first_snapshot).size(), 1u);

  struct Case {
    std::string line;
    std::string message;  // what follows "replay: line 3: "
  };
  const std::vector<Case> cases = {
      {"not json", "not valid JSON"},
      {"[1,2]", "expected an object with one key: event, snapshot, enable, clear, dpi or timing"},
      {"{\"event\":{},\"clear\":true}",
       "expected an object with one key: event, snapshot, enable, clear, dpi or timing"},
      {"{\"move\":{}}", "unknown input \"move\""},
      // The file's own text is echoed with its control characters escaped: it cannot retitle
      // the terminal (OSC 0), nor start a sequence with C1's CSI.
      {"{\"\\u001b]0;owned\\u0007\":{}}", "unknown input \"\\u001b]0;owned\\u0007\""},
      {"{\"event\":{\"\\u009b2J\":1}}", "unknown event field \"\\u009b2J\""},
      {"{\"event\":{\"kind\":4294967296}}",
       "\"kind\" must be an unsigned 32-bit integer, got 4294967296"},
      {"{\"event\":{\"button\":-1}}", "\"button\" must be an unsigned 32-bit integer, got -1"},
      {"{\"event\":{\"kind\":4,\"value\":9223372036854775808}}",
       "\"value\" must be a signed 64-bit integer, got 9223372036854775808"},
      {"{\"event\":{\"timestamp\":18446744073709551616}}",
       "\"timestamp\" must be an unsigned 64-bit integer, got 1.8446744073709552e+19"},
      {"{\"event\":{\"kind\":6,\"dx\":2147483648}}",
       "\"dx\" must be a signed 32-bit integer, got 2147483648"},
      {"{\"event\":{\"kind\":6,\"dy\":-2147483649}}",
       "\"dy\" must be a signed 32-bit integer, got -2147483649"},
      {"{\"event\":{\"kind\":6,\"dx\":1.5}}",
       "\"dx\" must be a signed 32-bit integer, got the fraction 1.5"},
      {"{\"event\":{\"kind\":6,\"x\":\"1\"}}", "\"x\" must be a number, got string"},
      {"{\"event\":{\"knd\":6}}", "unknown event field \"knd\""},
      {"{\"snapshot\":{\"reports\":0,\"access\":1,\"window\":[0,0],\"scale\":1}}",
       "snapshot needs \"t_ns\""},
      {"{\"snapshot\":{\"t_ns\":-1,\"reports\":0,\"access\":1,\"window\":[0,0],\"scale\":1}}",
       "\"t_ns\" must be a non-negative 64-bit integer, got -1"},
      {"{\"snapshot\":{\"t_ns\":0,\"reports\":-5,\"access\":1,\"window\":[0,0],\"scale\":1}}",
       "\"reports\" must be an unsigned 64-bit integer, got -5"},
      {"{\"snapshot\":{\"t_ns\":0,\"reports\":0,\"access\":2147483648,\"window\":[0,0],\"scale\":1}}",
       "\"access\" must be a signed 32-bit integer, got 2147483648"},
      {"{\"snapshot\":{\"t_ns\":0,\"reports\":0,\"access\":1,\"window\":[0],\"scale\":1}}",
       "\"window\" must be an array [x, y]"},
      {"{\"snapshot\":{\"t_ns\":0,\"reports\":0,\"access\":1,\"window\":[0,2147483648],\"scale\":1}}",
       "\"window\" must be a pair of signed 32-bit integers, got 2147483648"},
      {"{\"snapshot\":{\"t_ns\":0,\"reports\":0,\"access\":1,\"window\":[0,0],\"window_error\":\"x\",\"scale\":1}}",
       "snapshot needs exactly one of \"window\" and \"window_error\""},
      {"{\"snapshot\":{\"t_ns\":0,\"reports\":0,\"access\":1,\"window\":[0,0]}}",
       "snapshot needs exactly one of \"scale\" and \"scale_error\""},
      {"{\"enable\":1}", "\"enable\" must be true or false"},
      {"{\"clear\":false}", "\"clear\" must be true"},
      {"{\"dpi\":{\"publish\":65536}}",
       "\"publish\" must be an unsigned 16-bit integer, got 65536"},
      {"{\"dpi\":{\"connected\":\"yes\"}}", "\"connected\" must be true or false"},
      {"{\"dpi\":\"reset\"}", "\"dpi\" must be \"clear\", {\"publish\":N} or {\"connected\":B}"},
  };
  for (const auto &c : cases) {
    TempFile file(good + c.line + "\n" + after);
    const ProgramRun run = cli({"replay", file.path()});
    EXPECT_EQ(run.status, 2) << c.line;
    EXPECT_EQ(run.out, first_snapshot) << c.line;
    EXPECT_EQ(run.err, "replay: line 3: " + c.message + "\n") << c.line;
  }
}

// A line is read no further than 1 MiB: a file without newlines (/dev/zero) is refused at once
// instead of being read into memory whole; a folder is no replay file.
TEST(Replay, LinesAreBoundedAndAFolderIsRefused) {
  ProgramRun run = cli({"replay", "/dev/zero"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "replay: line 1: longer than 1048576 bytes; no replay line is that long\n");
  const std::string longest(1 << 20, ' ');  // blank: skipped
  TempFile file(longest + "\n" + longest + " \n");
  run = cli({"replay", file.path()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "replay: line 2: longer than 1048576 bytes; no replay line is that long\n");
  TempDir dir;
  run = cli({"replay", dir.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quorvane-cli replay: cannot read " + dir.path() + ": Is a directory\n");
}

TEST(Replay, UnreadableFileAndUsageErrors) {
  ProgramRun run = cli({"replay", "/nonexistent/session.replay"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.err,
      "quorvane-cli replay: cannot read /nonexistent/session.replay: No such file or directory\n");
  run = cli({"replay"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(split_lines(run.err).size(), 1u);
}

// ---- decode ----

struct DecodeCase {
  const char *name;
  std::vector<std::string> args;  // after "decode"
  std::vector<std::string> lines;
};

TEST(Decode, ReportsInOrderWithOneTable) {
  const std::vector<DecodeCase> cases = {
      {"nordic",
       {"--protocol", "nordic", "06 00 00 20 03", "06000020", "05 00 00 20 03", "06ff ff1027",
        "06 00 00 00 00"},
       {"[HID DPI][Nordic] IN   5 bytes: 06 00 00 20 03 | DPI=800", "report 1: DPI 800",
        "report 2: ignored",  // four bytes
        "report 3: ignored",  // not 0x06
        "[HID DPI][Nordic] IN   5 bytes: 06 ff ff 10 27 | DPI=10000", "report 4: DPI 10000",
        "[HID DPI][Nordic] IN   5 bytes: 06 00 00 00 00 | DPI=0", "report 5: DPI 0"}},
      {"tarna: level before and after a table",
       {"--protocol", "TarnA", "aa fa 00 00 00 00 00 00 10 03 00",
        "01 aa 0e 00 00 00 00 00 00 00 00 00 00 03 90 01 20 03 40 06 80 0c 00 19 90 65",
        "aa fa 00 00 00 00 00 00 10 01 04", "aa fa 00 00 00 00 00 00 10 07 01",
        "aa fa 00 00 00 00 00 00 11 02 01", "00 00 00 00 aa fa 00 00 00 00 00 00 10 02 01"},
       {"[HID DPI][TarnA] IN  11 bytes: aa fa 00 00 00 00 00 00 10 03 00 | index=2, rate=0, DPI=2400",
        "report 1: DPI 2400",
        "[HID DPI][TarnA] IN  26 bytes: 01 aa 0e 00 00 00 00 00 00 00 00 00 00 03 90 01 20 03 40 06 80 0c 00 19 90 65"
        " | DPI table=[400, 800, 1600, 3200, 6400, 26000], current index=2, DPI=1600",
        "report 2: DPI 1600",
        "[HID DPI][TarnA] IN  11 bytes: aa fa 00 00 00 00 00 00 10 01 04 | index=0, rate=3, DPI=400",
        "report 3: DPI 400", "report 4: ignored", "report 5: ignored", "report 6: ignored"}},
      {"tarnc: absent table, clamped table, short frame",
       {"--protocol=tarnc",
        "f0 0e 00 00 00 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 00",
        "fa 00 00 00 00 00 00 00 02 05",
        "0e 00 00 00 00 00 00 00 00 00 00 01 10 00 e8 fd 20 03 40 06 80 0c 00 19",
        "fa 00 00 00 00 00 00 00 02 01",
        "0e 00 00 00 00 00 00 00 00 00 00 01 10 00 e8 fd 20 03 40 06 80 0c 00",
        "01 02 03 04 0e 00 00 00 00 00 00 00 00 00 00 01 10 00 e8 fd 20 03 40 06 80 0c 00 19"},
       {"[HID DPI][TarnC] IN  25 bytes: f0 0e 00 00 00 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 00"
        " | DPI table=[800, 1600, 2400, 3200, 5000, 12000], current index=5, DPI=12000",
        "report 1: DPI 12000",
        "[HID DPI][TarnC] IN  10 bytes: fa 00 00 00 00 00 00 00 02 05 | index=1, rate=4, DPI=1600",
        "report 2: DPI 1600",
        "[HID DPI][TarnC] IN  24 bytes: 0e 00 00 00 00 00 00 00 00 00 00 01 10 00 e8 fd 20 03 40 06 80 0c 00 19"
        " | DPI table=[50, 50000, 800, 1600, 3200, 6400], current index=0, DPI=50",
        "report 3: DPI 50",
        "[HID DPI][TarnC] IN  10 bytes: fa 00 00 00 00 00 00 00 02 01 | index=1, rate=0, DPI=50000",
        "report 4: DPI 50000", "report 5: ignored", "report 6: ignored"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"decode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = cli(args);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(split_lines(run.out), c.lines) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

TEST(Decode, RefusesBadInputBeforeDecodingAnything) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string too_long(2 * 257, '0');
  const std::vector<Case> cases = {
      {{"decode", "--protocol", "nordic", "06 00 00 20 03", "06 0g"},
       "quorvane-cli decode: bad hex in report 2: 'g' is not a hex digit (see quorvane-cli decode --help)\n"},
      {{"decode", "--protocol", "nordic", "060 00"},
       "quorvane-cli decode: bad hex in report 1: odd number of digits in \"060\" (see quorvane-cli decode --help)\n"},
      {{"decode", "--protocol", "nordic", "06", " "},
       "quorvane-cli decode: report 2 has no bytes (see quorvane-cli decode --help)\n"},
      {{"decode", "--protocol", "nordic", too_long},
       "quorvane-cli decode: report 1 has 257 bytes; a port reads at most 256 (see quorvane-cli decode --help)\n"},
      {{"decode", "06 00 00 20 03"},
       "quorvane-cli decode: --protocol nordic|tarna|tarnc is required (see quorvane-cli decode --help)\n"},
      {{"decode", "--protocol", "logi", "06"},
       "quorvane-cli decode: unknown protocol 'logi' (nordic, tarna or tarnc) (see quorvane-cli decode --help)\n"},
      {{"decode", "--protocol", "nordic"},
       "quorvane-cli decode: missing HEX... (see quorvane-cli decode --help)\n"},
  };
  for (const auto &c : cases) {
    const ProgramRun run = cli(c.args);
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

// ---- descriptor ----

TEST(Descriptor, FixturesGiveTheirSpecsAndProtocol) {
  struct Case {
    std::string file;
    std::vector<std::string> lines;  // {path} stands for the fixture's path
  };
  const std::vector<Case> cases = {
      {"tarnc_two_output_reports.hex",
       {"usage page 0xff01, usage 0x0010 (TarnA/TarnC port)", "output reports: 2",
        "  report 0x00, 65 bytes", "  report 0xf0, 64 bytes", "selected: report 0xf0, 64 bytes",
        "[HID DPI][TarnA/TarnC] found 2 output reports in descriptor: [0x00(65B), 0xf0(64B)]; path={path}",
        "[HID DPI][TarnC] protocol detected from Report ID=0xf0, output length=64 bytes",
        "protocol: TarnC"}},
      {"tarna_one_output_report.hex",
       {"usage page 0xff01, usage 0x0010 (TarnA/TarnC port)", "output reports: 1",
        "  report 0x00, 65 bytes", "selected: report 0x00, 65 bytes",
        "[HID DPI][TarnA/TarnC] found 1 output reports in descriptor: [0x00(65B)]; path={path}",
        "[HID DPI][TarnA] protocol detected from Report ID=0x00, output length=65 bytes",
        "protocol: TarnA"}},
      {"unsupported_report_ids.hex",
       {"usage page 0xff01, usage 0x0010 (TarnA/TarnC port)", "output reports: 2",
        "  report 0x05, 8 bytes", "  report 0x06, 8 bytes", "selected: report 0x05, 8 bytes",
        "[HID DPI][TarnA/TarnC] found 2 output reports in descriptor: [0x05(8B), 0x06(8B)]; path={path}",
        "[HID DPI][TarnA/TarnC] unsupported Report ID=0x05; closing path={path}",
        "protocol: none, the port would be closed"}},
      {"mouse_input_only.hex",
       {"usage page 0x0001, usage 0x0002 (not a DPI target)", "output reports: 0", "selected: none",
        "[HID DPI][TarnA/TarnC] cannot read output Report ID; closing path={path}",
        "protocol: none, the port would be closed"}},
      {"long_item_between.hex",
       {"usage page 0xff01, usage 0x0010 (TarnA/TarnC port)", "output reports: 1",
        "  report 0xf0, 64 bytes", "selected: report 0xf0, 64 bytes",
        "[HID DPI][TarnA/TarnC] found 1 output reports in descriptor: [0xf0(64B)]; path={path}",
        "[HID DPI][TarnC] protocol detected from Report ID=0xf0, output length=64 bytes",
        "protocol: TarnC"}},
  };
  for (const auto &c : cases) {
    const std::string path = kFixtures + "/" + c.file;
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      if (auto at = line.find("{path}"); at != std::string::npos) line.replace(at, 6, path);
      expected.push_back(line);
    }
    const ProgramRun run = cli({"descriptor", "@" + path});
    EXPECT_EQ(run.status, 0) << c.file << ": " << run.err;
    EXPECT_EQ(split_lines(run.out), expected) << c.file;
  }
}

TEST(Descriptor, RawBytesFileAndArgumentReadTheSame) {
  // The sysfs form: raw bytes, among them bytes that are not text at all.
  const std::string raw("\x06\x01\xff\x09\x10\xa1\x01\x85\xf0\x75\x08\x95\x3f\x91\x02\xc0", 16);
  TempFile file(raw);
  const ProgramRun from_file = cli({"descriptor", "@" + file.path()});
  const ProgramRun from_arg =
      cli({"descriptor", "06 01 ff 09 10 a1 01 85 f0 75 08 95 3f 91 02 c0"});
  EXPECT_EQ(from_file.status, 0);
  EXPECT_EQ(from_arg.status, 0);
  std::string expected = from_arg.out;
  for (size_t at; (at = expected.find("(argument)")) != std::string::npos;)
    expected.replace(at, 10, file.path());
  EXPECT_EQ(from_file.out, expected);
  EXPECT_NE(from_arg.out.find("protocol: TarnC\n"), std::string::npos);
}

TEST(Descriptor, Errors) {
  ProgramRun run = cli({"descriptor", "@/nonexistent/descriptor"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.err,
      "quorvane-cli descriptor: cannot read /nonexistent/descriptor: No such file or directory\n");
  run = cli({"descriptor", "06 01 f"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(split_lines(run.err).size(), 1u);
  run = cli({"descriptor", std::string(2 * 4097, 'a')});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("4097 bytes; a device reports at most 4096"), std::string::npos)
      << run.err;
}

// A file argument is read no further than a descriptor can reach, and only a regular file is
// read at all: /dev/zero never ends, a FIFO without a writer never answers, a directory has no
// bytes.
TEST(Descriptor, FilesThatCannotBeADescriptorAreRefused) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string raw = dir.path() + "/raw";
  { std::ofstream(raw, std::ios::binary) << std::string(4097, '\xff'); }
  const std::string text = dir.path() + "/text";
  std::string hex;
  for (int i = 0; i < 4096; ++i) hex += "00 ";
  { std::ofstream(text) << hex; }
  const std::string long_text = dir.path() + "/long_text";
  { std::ofstream(long_text) << hex << std::string(4097, ' ') << "00"; }
  struct Case {
    std::string file;
    int status;
    std::string err;  // the line on standard error; empty: none about the file
  };
  const std::vector<Case> cases = {
      {"/dev/zero", 1, "quorvane-cli descriptor: cannot read /dev/zero: not a regular file\n"},
      {fifo, 1, "quorvane-cli descriptor: cannot read " + fifo + ": not a regular file\n"},
      {dir.path(), 1, "quorvane-cli descriptor: cannot read " + dir.path() + ": Is a directory\n"},
      {raw, 2,
       "quorvane-cli descriptor: " + raw +
           " holds more than 4096 bytes; a device reports at most 4096 (see quorvane-cli "
           "descriptor --help)\n"},
      // The largest descriptor as hex text is read whole; past four characters a byte, not.
      {text, 0, ""},
      {long_text, 2,
       "quorvane-cli descriptor: " + long_text +
           " holds more than 16384 characters, more than a 4096-byte descriptor as hex (see "
           "quorvane-cli descriptor --help)\n"},
  };
  for (const Case &c : cases) {
    const ProgramRun run = cli({"descriptor", "@" + c.file});
    EXPECT_EQ(run.status, c.status) << c.file << ": " << run.err;
    EXPECT_EQ(run.err, c.err) << c.file;
  }
}

// ---- ports ----

// Whether this machine has HID devices for hidapi to list; unknown on macOS, where the HID
// manager lists them (a keyboard, a trackpad) and no file shows them beforehand.
std::optional<bool> machine_has_hid_devices() {
#ifdef __APPLE__
  return std::nullopt;
#else
  DIR *dir = opendir("/sys/class/hidraw");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent *e = readdir(dir)) found = found || std::string(e->d_name).rfind("hidraw", 0) == 0;
  closedir(dir);
  return found;
#endif
}

TEST(Ports, ListsThisMachinesCollections) {
  const std::regex line(
      "vid=0x[0-9a-f]{4} pid=0x[0-9a-f]{4} usage_page=0x[0-9a-f]{4} usage=0x[0-9a-f]{4} path=.*"
      "( target=(Nordic|TarnA/TarnC))?");
  for (const bool open : {false, true}) {
    const ProgramRun run = open ? cli({"ports", "--open"}) : cli({"ports"});
    const std::optional<bool> has_devices = machine_has_hid_devices();
    if (has_devices == false || (!has_devices && run.out.empty())) {
      // No HID devices here: nothing to list is a command that could not do its job, and one
      // line says why.
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(split_lines(run.err).size(), 1u) << run.err;
      EXPECT_EQ(run.err.rfind("quorvane-cli ports: no HID collection found", 0), 0u) << run.err;
      continue;
    }
    if (open) continue;  // opening depends on this machine's permissions
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto &l : split_lines(run.out)) EXPECT_TRUE(std::regex_match(l, line)) << l;
  }
}

// ---- the command line ----

TEST(CommandLine, HelpEverywhereAndClearErrors) {
  ProgramRun run = cli({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: quorvane-cli <command>", 0), 0u);
  run = cli({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "quorvane-cli (Ombrel Quorvane) " + std::string(kVersion) + "\n");
  EXPECT_EQ(run.err, "");
  for (const std::string command : {"ports", "decode", "descriptor", "watch", "replay", "rate",
                                    "clicks", "cpi", "report", "sensor"}) {
    run = cli({command, "--help"});
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_EQ(run.out.rfind("usage: quorvane-cli " + command, 0), 0u) << run.out;
  }
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"scan"}, "quorvane-cli: unknown command 'scan' (see quorvane-cli --help)\n"},
      {{"ports", "--all"},
       "quorvane-cli ports: unknown option '--all' (see quorvane-cli ports --help)\n"},
      {{"watch", "--seconds", "0"},
       "quorvane-cli watch: --seconds needs a positive number of seconds, got '0' (see quorvane-cli watch --help)\n"},
      {{"watch", "--seconds", "1x"},
       "quorvane-cli watch: --seconds needs a positive number of seconds, got '1x' (see quorvane-cli watch --help)\n"},
      {{"watch", "--record"},
       "quorvane-cli watch: --record needs a value (see quorvane-cli watch --help)\n"},
      {{"rate", "--seconds", "-3"},
       "quorvane-cli rate: --seconds needs a positive number of seconds, got '-3' (see quorvane-cli rate --help)\n"},
      {{"rate", "--plot"},
       "quorvane-cli rate: --plot needs a value (see quorvane-cli rate --help)\n"},
      {{"rate", "--record", "x"},
       "quorvane-cli rate: unknown option '--record' (see quorvane-cli rate --help)\n"},
      {{"clicks", "--threshold", "0"},
       "quorvane-cli clicks: --threshold needs milliseconds above 0 and up to 10000, got '0' (see quorvane-cli clicks --help)\n"},
      {{"cpi"}, "quorvane-cli cpi: --distance LENGTH is required (see quorvane-cli cpi --help)\n"},
      {{"cpi", "--distance", "10km"},
       "quorvane-cli cpi: --distance needs a length from 1mm to 1000cm such as 10cm, 100mm or 4in, got '10km' (see quorvane-cli cpi --help)\n"},
      {{"cpi", "--distance", "1e-323mm"},
       "quorvane-cli cpi: --distance needs a length from 1mm to 1000cm such as 10cm, 100mm or 4in, got '1e-323mm' (see quorvane-cli cpi --help)\n"},
      {{"report", "--seconds", "1", "--out", "r.html", "--distance", "0.5mm"},
       "quorvane-cli report: --distance needs a length from 1mm to 1000cm such as 10cm, 100mm or 4in, got '0.5mm' (see quorvane-cli report --help)\n"},
      // Empty paths are refused before the run, not after it.
      {{"watch", "--record", ""},
       "quorvane-cli watch: --record needs a file name (see quorvane-cli watch --help)\n"},
      {{"rate", "--plot", ""},
       "quorvane-cli rate: --plot needs a file name (see quorvane-cli rate --help)\n"},
      {{"rate", "--device", ""},
       "quorvane-cli rate: --device needs a path (see quorvane-cli rate --help)\n"},
      {{"cpi", "--distance", "4in", "--device", ""},
       "quorvane-cli cpi: --device needs a path (see quorvane-cli cpi --help)\n"},
      {{"report", "--seconds", "1", "--out", "r.html", "--device", ""},
       "quorvane-cli report: --device needs a path (see quorvane-cli report --help)\n"},
      {{"sensor", "--device", ""},
       "quorvane-cli sensor: --device needs a path (see quorvane-cli sensor --help)\n"},
      {{"cpi", "--distance", "4in", "--repeat", "0"},
       "quorvane-cli cpi: --repeat needs a number of strokes from 1 to 1000, got '0' (see quorvane-cli cpi --help)\n"},
      {{"report", "--seconds", "5"},
       "quorvane-cli report: --out FILE.html is required (see quorvane-cli report --help)\n"},
      {{"report", "--seconds", "0", "--out", "r.html"},
       "quorvane-cli report: --seconds needs a positive number of seconds, got '0' (see quorvane-cli report --help)\n"},
      {{"report", "--seconds", "ten", "--out", "r.html"},
       "quorvane-cli report: --seconds needs a positive number of seconds, got 'ten' (see quorvane-cli report --help)\n"},
      {{"report", "--seconds", "1", "--out", "r.html", "--lang", "fr"},
       "quorvane-cli report: --lang needs en or zh, got 'fr' (see quorvane-cli report --help)\n"},
      {{"report", "--seconds", "1", "--out"},
       "quorvane-cli report: --out needs a value (see quorvane-cli report --help)\n"},
      {{"sensor", "--cpi", "0"},
       "quorvane-cli sensor: --cpi needs counts per inch from 1 to 100000, got '0' (see quorvane-cli sensor --help)\n"},
      {{"sensor", "--out", "x.html", "--lang", "fr"},
       "quorvane-cli sensor: --lang needs en or zh, got 'fr' (see quorvane-cli sensor --help)\n"},
  };
  for (const auto &c : cases) {
    run = cli(c.args);
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.err, c.err);
  }
  run = cli({});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("usage: quorvane-cli"), std::string::npos);
}

// One parser for every command: both forms of a value, help by either road, one error format.
TEST(CommandLine, EveryCommandParsesAlike) {
  const std::string recording = std::string(QVN_TIMING_FIXTURES) + "/mouse_1000hz.evdev";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;  // of standard error, or of standard output when it succeeds
  };
  const std::vector<Case> cases = {
      {{"rate", "--device=" + recording, "--json"}, 0, "{\"device\":\"" + recording},
      {{"clicks", "--threshold=10", "--device", recording}, 0, recording},
      {{"help", "rate"}, 0, "usage: quorvane-cli rate [--seconds N] [--device PATH] [--json]"},
      {{"sensor", "--seconds", "5", "--help"}, 0, "usage: quorvane-cli sensor [--seconds N]"},
      {{"help"}, 0, "usage: quorvane-cli <command> [options]"},
      {{"help", "scan"}, 2, "quorvane-cli: unknown command 'scan' (see quorvane-cli --help)"},
      {{"cpi", "--distance=10km"},
       2,
       "quorvane-cli cpi: --distance needs a length from 1mm to 1000cm such as 10cm, 100mm or "
       "4in, got '10km' (see quorvane-cli cpi --help)"},
      {{"clicks", "--seconds"},
       2,
       "quorvane-cli clicks: --seconds needs a value (see quorvane-cli clicks --help)"},
      {{"sensor", "--speed", "3"},
       2,
       "quorvane-cli sensor: unknown option '--speed' (see quorvane-cli sensor --help)"},
      {{"watch", "--json=1"},
       2,
       "quorvane-cli watch: --json takes no value (see quorvane-cli watch --help)"},
      {{"clicks", "--threshold", "ten"},
       2,
       "quorvane-cli clicks: --threshold needs milliseconds above 0 and up to 10000, got 'ten' "
       "(see quorvane-cli clicks --help)"},
      {{"replay", "a", "b"},
       2,
       "quorvane-cli replay: unexpected argument 'b' (see quorvane-cli replay --help)"},
      {{"clicks", "--device", ""},
       2,
       "quorvane-cli clicks: --device needs a path (see quorvane-cli clicks --help)"},
  };
  for (const Case &c : cases) {
    const ProgramRun run = cli(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<std::string> lines = split_lines(c.status == 0 ? run.out : run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(0, c.first_line.size()), c.first_line);
    if (c.status != 0) {
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST(CommandLine, WatchRefusesAnUnwritableRecordFile) {
  const ProgramRun run =
      cli({"watch", "--seconds", "0.1", "--record", "/nonexistent/dir/session.replay"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.err,
      "quorvane-cli watch: cannot write /nonexistent/dir/session.replay: No such file or directory\n");
  EXPECT_EQ(run.out, "");
}

TEST(Rate, RecordingGivesASecondAndATotalLine) {
  QVN_NEEDS_RECORDINGS();
  const std::string recording = std::string(QVN_TIMING_FIXTURES) + "/mouse_1000hz.evdev";
  const ProgramRun run = cli({"rate", "--device", recording, "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("{\"device\":\"" + recording + "\",\"second\":0,\"reports\":250,", 0),
            0u);
  EXPECT_EQ(
      lines[1].rfind("{\"device\":\"" + recording + "\",\"seconds\":0.75,\"reports\":250,", 0), 0u);
}

// Healthy devices used freehand, recorded by others: every command's verdicts are PASS or
// NOT RUN with a reason, never FAULT, and each names the rate the device keeps or none.
TEST(RealMice, NoFaultFromHealthyDevices) {
  struct Case {
    const char *file;
    const char *rate;  // the rate line's reason starts so
    const char *switches, *wheel;
    const char *nominal;  // what every second that names a rate names
  };
  const Case cases[] = {
      {"logitech-ultrathin-touch-mouse.evdev",
       "PASS     rate steady: 88.8 Hz (non-standard), 0 % late", "PASS     switches: 6 presses",
       "PASS     wheel: 39 steps", "  nominal 88."},
      {"ibm-trackpoint-ps2.evdev", "PASS     rate steady: 77 Hz (non-standard)",
       "PASS     switches: 18 presses", "NOT RUN  wheel: the wheel made no whole step",
       "  nominal 7"},
      {"ibm-scrollpoint-mo18b.evdev", "NOT RUN  rate steady: too few reports to name a rate",
       "NOT RUN  switches: no button was pressed", "PASS     wheel: 2478 steps", "none"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string recording = std::string(QVN_REAL_MICE) + "/" + c.file;
    const ProgramRun rate = cli({"rate", "--device", recording});
    ASSERT_EQ(rate.status, 0) << rate.err;
    const ProgramRun clicks = cli({"clicks", "--device", recording});
    ASSERT_EQ(clicks.status, 0) << clicks.err;
    TempDir dir;
    const std::string page = dir.path() + "/report.html";
    const ProgramRun report =
        cli({"report", "--device", recording, "--out", page, "--distance", "10cm"});
    ASSERT_EQ(report.status, 0) << report.err;
    for (const ProgramRun *run : {&rate, &clicks, &report}) {
      EXPECT_EQ(run->out.find("FAULT"), std::string::npos) << run->out;
    }
    EXPECT_NE(rate.out.find(c.rate), std::string::npos) << rate.out;
    EXPECT_NE(report.out.find(c.rate), std::string::npos) << report.out;
    for (const char *line : {c.switches, c.wheel}) {
      EXPECT_NE(clicks.out.find(line), std::string::npos) << clicks.out;
      EXPECT_NE(report.out.find(line), std::string::npos) << report.out;
    }
    // A rate is named per second only as the device's own, one rate throughout, or not at all.
    std::set<std::string> named;
    for (const std::string &line : split_lines(rate.out)) {
      if (line.rfind("  nominal", 0) != 0 || line.find("whole run") != std::string::npos) continue;
      EXPECT_EQ(line.rfind(c.nominal, 0), 0u) << line;
      named.insert(line.substr(0, line.find(" Hz")));
    }
    EXPECT_LE(named.size(), 2u);  // the seconds' one, and the whole run's to the last report
    const std::string html = read_file(page);
    EXPECT_EQ(html.find("\"outcome\":\"fault\""), std::string::npos);
    EXPECT_EQ(html.find(" mice."), std::string::npos) << "one mouse";
  }
}

// No readable mouse node here (or none that moved): the run ends on time, says in one line why
// it has nothing to show, and fails, as every command that read nothing.
TEST(Rate, NothingReadSaysSo) {
  for (int n = 0; n < 64; ++n) {
    if (access(("/dev/input/event" + std::to_string(n)).c_str(), R_OK) == 0) {
      GTEST_SKIP() << "this machine has a readable input node: a mouse moved now would report";
    }
  }
  const ProgramRun run = cli({"rate", "--seconds", "0.2"});
#ifdef __APPLE__
  // The terminal holds no Input Monitoring grant: said, not silent.
  if (run.err.find(kNoInputHint) != std::string::npos) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    return;
  }
#endif
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // At most the cause (no nodes, none readable), said once as the run starts, then the outcome.
  const std::vector<std::string> lines = split_lines(run.err);
  ASSERT_GE(lines.size(), 1u) << run.err;
  EXPECT_LE(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines.back().rfind("quorvane-cli rate: no reports read", 0), 0u) << run.err;
}

// Without a readable mouse node, the display server's debounced view cannot show chatter: the
// command says so instead of reporting a clean switch. On macOS the same holds without the Input
// Monitoring grant or without a mouse that the HID manager opens.
TEST(DeviceLevelCommands, NothingReadableSaysWhyAndFails) {
  for (int n = 0; n < 64; ++n) {
    if (access(("/dev/input/event" + std::to_string(n)).c_str(), R_OK) == 0) {
      GTEST_SKIP() << "this machine has a readable input node";
    }
  }
  for (const std::string command : {"clicks", "sensor"}) {
    const ProgramRun run = cli({command, "--seconds", "0.2", "--json"});
#ifdef __APPLE__
    if (run.err.find(kNoInputHint) == std::string::npos) {
      GTEST_SKIP() << "this Mac lets the program read a mouse";
    }
#endif
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_NE(run.err.find(kNoInputHint), std::string::npos) << run.err;
  }
}

#ifdef __linux__
// A recording of an evdev node's bytes: per stroke a left press, the motion in 97 reports
// 1 ms apart (a whole-ms clock), and a release.
std::string stroke_recording(const std::vector<std::pair<int, int>> &strokes) {
  std::string bytes;
  long usec = 0;
  const auto event = [&](uint16_t type, uint16_t code, int32_t value) {
    struct input_event e {};
    e.input_event_sec = 1000 + usec / 1'000'000;
    e.input_event_usec = usec % 1'000'000;
    e.type = type;
    e.code = code;
    e.value = value;
    bytes.append(reinterpret_cast<const char *>(&e), sizeof e);
  };
  const auto frame_end = [&] {
    event(EV_SYN, SYN_REPORT, 0);
    usec += 1000;
  };
  for (const auto &[dx, dy] : strokes) {
    event(EV_KEY, BTN_LEFT, 1);
    frame_end();
    int done_x = 0, done_y = 0;
    for (int i = 1; i <= 97; ++i) {
      const int x = dx * i / 97, y = dy * i / 97;
      if (x != done_x) event(EV_REL, REL_X, x - done_x);
      if (y != done_y) event(EV_REL, REL_Y, y - done_y);
      frame_end();
      done_x = x, done_y = y;
    }
    event(EV_KEY, BTN_LEFT, 0);
    frame_end();
    usec += 400'000;
  }
  return bytes;
}

TEST(Cpi, RecordedStrokes) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> strokes;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"6299 counts along a 30 degree stroke over 10 cm",
       {{5455, -3150}},
       {"--distance", "10cm"},
       0,
       "stroke 1: 6299 counts (dx 5455, dy -3150) at 30.0 deg: 1600.0 CPI\n"
       "{device}\n"
       "  PASS     CPI: measured 1600 CPI over 1 stroke\n"
       "mean 1600.0 CPI, spread 0.0 CPI over 1 stroke of 10cm, angle 30.0 deg\n"},
      {"a click without motion is no stroke",
       {{0, 0}, {5455, -3150}},
       {"--distance", "10cm"},
       0,
       "stroke 1: 6299 counts (dx 5455, dy -3150) at 30.0 deg: 1600.0 CPI\n"
       "{device}\n"
       "  PASS     CPI: measured 1600 CPI over 1 stroke\n"
       "mean 1600.0 CPI, spread 0.0 CPI over 1 stroke of 10cm, angle 30.0 deg\n"},
      {"a short stroke is refused and taken again; exactly 100 counts is measured",
       {{99, 0}, {60, 80}, {0, 400}},
       {"--distance", "100mm", "--repeat", "2"},
       0,
       "stroke refused: 99 counts, fewer than 100: hold the left button for the whole 100mm and "
       "move the mouse itself\n"
       "stroke 1: 100 counts (dx 60, dy 80) at -53.1 deg: 25.4 CPI\n"
       "stroke 2: 400 counts (dx 0, dy 400) at -90.0 deg: 101.6 CPI\n"
       "{device}\n"
       "  NOT RUN  CPI: the 2 strokes disagree by 60 %: measure along a ruler\n"
       "mean 63.5 CPI, spread 38.1 CPI over 2 strokes of 100mm, angle -71.6 deg\n"},
      {"a recording that ends before any stroke is measured",
       {{20, 0}},
       {"--distance", "4in"},
       1,
       "stroke refused: 20 counts, fewer than 100: hold the left button for the whole 4in and "
       "move the mouse itself\n"
       "{device}\n"
       "  NOT RUN  CPI: every stroke was refused: none measured\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const TempFile recording(stroke_recording(c.strokes));
    std::vector<std::string> args = {"cpi", "--device", recording.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = cli(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    std::string want = c.out;
    want.replace(want.find("{device}"), 8, recording.path());
    EXPECT_EQ(run.out, want);
  }
  // A recording that ends with the button held says so: the stroke under way is not measured.
  std::string held = stroke_recording({{5455, -3150}, {3000, 0}});
  held.resize(held.size() - 2 * sizeof(input_event));  // the last release and its frame end
  const TempFile held_recording(held);
  const ProgramRun held_run = cli(
      {"cpi", "--device", held_recording.path(), "--distance", "10cm", "--repeat", "2", "--json"});
  EXPECT_NE(held_run.out.find("\"held_at_end\":true,\"check\":{\"check\":\"CPI\",\"outcome\":"
                              "\"pass\",\"reason\":\"measured 1600 CPI over 1 stroke; the run "
                              "ended with the left button held\"}}"),
            std::string::npos)
      << held_run.out;

  // The JSON form: each stroke, then the summary.
  const TempFile recording(stroke_recording({{5455, -3150}}));
  const ProgramRun run = cli({"cpi", "--device", recording.path(), "--distance", "10cm", "--json"});
  const std::vector<std::string> lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("{\"stroke\":1,\"verdict\":\"measured\",\"dx\":5455,\"dy\":-3150,", 0),
            0u)
      << lines[0];
  EXPECT_EQ(
      lines[1].rfind("{\"distance_in\":3.937007874015748,\"strokes\":1,\"mean_cpi\":1599.98", 0),
      0u)
      << lines[1];
}

// A recording of an evdev node's bytes from synthetic motion reports: one frame each.
std::string motion_recording(const std::vector<qvn::sensor_streams::Report> &reports) {
  std::string bytes;
  const auto event = [&](int64_t t_ns, uint16_t type, uint16_t code, int32_t value) {
    struct input_event e {};
    e.input_event_sec = t_ns / 1'000'000'000;
    e.input_event_usec = t_ns % 1'000'000'000 / 1000;
    e.type = type;
    e.code = code;
    e.value = value;
    bytes.append(reinterpret_cast<const char *>(&e), sizeof e);
  };
  for (const auto &r : reports) {
    if (r.dx != 0) event(r.t_ns, EV_REL, REL_X, r.dx);
    if (r.dy != 0) event(r.t_ns, EV_REL, REL_Y, r.dy);
    event(r.t_ns, EV_SYN, SYN_REPORT, 0);
  }
  return bytes;
}

// The command end to end on recordings: each stroke as it ends, then the run and the verdicts;
// the snapping sensor and the capped one are named, the honest one is not.
TEST(Sensor, RecordedMice) {
  using namespace qvn::sensor_streams;
  Hand snapping(staircase(Mouse{}));
  snapping_strokes(snapping);
  Hand honest{Mouse{}};
  acceleration_pairs(honest);
  Hand capped_series(capped(Mouse{}));
  rising_series(capped_series);

  TempFile recording(motion_recording(snapping.reports()));
  ProgramRun run = cli({"sensor", "--device", recording.path(), "--json", "--cpi", "1600"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0].rfind("{\"stroke\":1,\"start_s\":0.0,", 0), 0u) << lines[0];
  EXPECT_NE(lines[4].find("{\"check\":\"angle snapping\",\"outcome\":\"fault\",\"reason\":\"4 of 4 "
                          "straight strokes snapped"),
            std::string::npos)
      << lines[4];
  EXPECT_NE(lines[0].find("\"judgement\":\"snapping\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[4].rfind("{\"run\":{\"seconds\":", 0), 0u) << lines[4];
  EXPECT_NE(lines[4].find("\"cpi\":1600.0}"), std::string::npos) << lines[4];
  EXPECT_NE(lines[4].find("\"snapping\":{\"verdict\":\"snapping\",\"reason\":null,\"judged\":4,"
                          "\"snapping\":4,"),
            std::string::npos)
      << lines[4];
  // A recording is no hand on the mouse: no procedures to follow, no Ctrl-C to wait for.
  EXPECT_EQ(run.err, "quorvane-cli sensor: reading " + recording.path() + "\n");

  // The same run as a page: its JSON holds the printed run and verdicts, and every stroke; the
  // verdicts are marked for what they are, in both languages.
  for (const std::string lang : {"en", "zh"}) {
    TempDir dir;
    const std::string page = dir.path() + "/sensor.html";
    const ProgramRun paged = cli({"sensor", "--device", recording.path(), "--json", "--cpi", "1600",
                                  "--out", page, "--lang", lang});
    ASSERT_EQ(paged.status, 0) << paged.err;
    EXPECT_EQ(paged.out, run.out);
    const std::string html = read_file(page);
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const size_t from = html.find(open) + open.size();
    ASSERT_GT(from, open.size());
    const std::string embedded = html.substr(from, html.find("</script>", from) - from);
    EXPECT_EQ(embedded.rfind("{\"device\":\"" + recording.path() + "\",\"language\":\"" + lang +
                                 "\",\"sensor\":{\"run\":{\"seconds\":",
                             0),
              0u)
        << embedded;
    EXPECT_NE(embedded.find("\"strokes\":[{\"stroke\":1,"), std::string::npos) << embedded;
    EXPECT_NE(
        embedded.find(lines[4].substr(lines[4].find(",\"snapping\":{\"verdict\"")).substr(0, 60)),
        std::string::npos)
        << embedded;
    EXPECT_NE(html.find("<tr data-test=\"snapping\">"), std::string::npos);
    EXPECT_NE(html.find("data-verdict=\"snapping\""), std::string::npos);
    EXPECT_NE(html.find("data-plot=\"path\""), std::string::npos);
  }

  const TempFile honest_recording(motion_recording(honest.reports()));
  run = cli({"sensor", "--device", honest_recording.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  lines = split_lines(run.out);
  ASSERT_GE(lines.size(), 4u + 1u + 5u + 1u) << run.out;
  EXPECT_EQ(lines[0].rfind("stroke 1: 3000 counts (dx 3000, dy 40) at -0.8 deg, path 30", 0), 0u)
      << lines[0];
  // After the strokes, the verdict lines under the mouse's name, then the run and the figures.
  EXPECT_EQ(lines[4], honest_recording.path());
  EXPECT_EQ(lines[5],
            "  NOT RUN  angle snapping: fewer than 3 slow, straight strokes near an axis");
  EXPECT_EQ(lines[6].rfind("  PASS     acceleration: fast strokes out and slow ways back agree "
                           "within 4 % (+0.0 %, 2 pairs)",
                           0),
            0u)
      << lines[6];
  EXPECT_EQ(lines[7].rfind("  NOT RUN  skipping: ", 0), 0u) << lines[7];
  EXPECT_EQ(lines[8].rfind("  NOT RUN  cap: ", 0), 0u) << lines[8];
  EXPECT_EQ(lines[9].rfind("  NOT RUN  jitter at rest: ", 0), 0u) << lines[9];
  EXPECT_EQ(lines[10].rfind("run: ", 0), 0u) << lines[10];
  EXPECT_NE(run.out.find("\nacceleration: fast stroke over slow way back 1.000"), std::string::npos)
      << run.out;

  const TempFile capped_recording(motion_recording(capped_series.reports()));
  run = cli({"sensor", "--device", capped_recording.path(), "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 12u) << run.out;
  EXPECT_NE(lines[11].find("\"skipping\":{\"verdict\":\"skipping\""), std::string::npos)
      << lines[11];
  EXPECT_NE(
      lines[11].find("\"cap\":{\"verdict\":\"capped\",\"reason\":null,\"largest_count\":127,"),
      std::string::npos)
      << lines[11];
}
#endif

#ifdef __linux__
// Healthy devices used freehand, recorded by others (a Bluetooth mouse, a PS/2 pointing stick,
// a USB mouse with a pressure-stick wheel): the sensor and cpi commands give every check a pass
// or not run with its reason, never a fault, in the text a person reads and in the JSON.
TEST(RealMice, FreehandRecordingsGiveNoFault) {
  const std::string dir = QVN_REAL_MICE;
  for (const char *file : {"logitech-ultrathin-touch-mouse.evdev", "ibm-trackpoint-ps2.evdev",
                           "ibm-scrollpoint-mo18b.evdev"}) {
    SCOPED_TRACE(file);
    const std::string path = dir + "/" + file;
    ProgramRun run = cli({"sensor", "--device", path, "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_FALSE(lines.empty());
    const std::string &last = lines.back();
    EXPECT_NE(last.find("\"checks\":[{\"check\":\"angle snapping\""), std::string::npos) << last;
    EXPECT_EQ(last.find("\"outcome\":\"fault\""), std::string::npos) << last;
    EXPECT_EQ(last.find("\"reason\":\"\""), std::string::npos)
        << "a line without a reason: " << last;

    run = cli({"sensor", "--device", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("FAULT"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("angle snapping: "), std::string::npos) << run.out;
    if (std::string(file).find("trackpoint") != std::string::npos) {
      EXPECT_NE(run.out.find("NOT RUN  angle snapping: not a mouse sensor"), std::string::npos)
          << run.out;
    }

    run = cli({"cpi", "--device", path, "--distance", "10cm", "--repeat", "3"});
    EXPECT_EQ(run.out.find("FAULT"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("CPI: "), std::string::npos) << run.out;
  }
}
#endif

#ifdef __linux__
// A freehand recording's every figure, byte for byte as kept in fixtures/golden (the device's
// path there as {device}): the JSON of each command and the picture of `rate --plot`. A change
// that moves a number's digits, a key or a drawn coordinate shows here.
TEST(RealMice, OutputsKeepTheirBytes) {
  const std::string device = std::string(QVN_REAL_MICE) + "/logitech-ultrathin-touch-mouse.evdev";
  TempDir dir;
  struct Case {
    const char *golden;
    std::vector<std::string> args;
    std::string file;  // the output is this file, not standard output
  };
  const Case cases[] = {
      {"rate.json", {"rate", "--device", device, "--json"}, ""},
      {"rate.svg",
       {"rate", "--device", device, "--plot", dir.path() + "/rate.svg"},
       dir.path() + "/rate.svg"},
      {"clicks.json", {"clicks", "--device", device, "--json"}, ""},
      {"cpi.json",
       {"cpi", "--device", device, "--distance", "10cm", "--repeat", "3", "--json"},
       ""},
      {"report.json",
       {"report", "--device", device, "--seconds", "30", "--out", dir.path() + "/report.html",
        "--distance", "10cm", "--json"},
       ""},
      {"sensor.json", {"sensor", "--device", device, "--cpi", "800", "--json"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.golden);
    const ProgramRun run = cli(c.args);
    std::string got = c.file.empty() ? run.out : read_file(c.file);
    for (size_t at = got.find(device); at != std::string::npos; at = got.find(device, at)) {
      got.replace(at, device.size(), "{device}");
    }
    EXPECT_EQ(got, read_file(kFixtures + "/golden/" + c.golden));
  }
}
#endif

#ifdef __linux__
// The report of a recording: a whole page that embeds the JSON printed with --json, in the
// language asked for; a target that cannot be written is refused before anything is recorded.
TEST(Report, RecordingGivesAPageWithItsJson) {
  TempFile recording(stroke_recording({{5455, -3150}}));
  for (const std::string lang : {"en", "zh"}) {
    TempDir dir;
    const std::string page = dir.path() + "/report.html";
    const ProgramRun run = cli({"report", "--device", recording.path(), "--seconds", "30", "--out",
                                page, "--lang", lang, "--distance", "10cm", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"report.html"});
    EXPECT_NE(run.err.find("quorvane-cli report: wrote " + page), std::string::npos) << run.err;
    const std::string html = read_file(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("<html lang=\"" + std::string(lang == "en" ? "en" : "zh-CN") + "\">"),
              std::string::npos);
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const size_t from = html.find(open) + open.size();
    ASSERT_GT(from, open.size());
    const std::string embedded = html.substr(from, html.find("</script>", from) - from);
    EXPECT_EQ(embedded + "\n", run.out);
    EXPECT_NE(run.out.find("\"language\":\"" + lang + "\""), std::string::npos);
    EXPECT_NE(run.out.find("\"verdict\":\"measured\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"cpi\":1599.9"), std::string::npos) << run.out;
  }
  const std::vector<std::pair<std::string, std::string>> unwritable = {
      {"/nonexistent/dir/report.html",
       "quorvane-cli report: cannot write /nonexistent/dir/report.html: No such file or "
       "directory\n"},
      {"/tmp", "quorvane-cli report: cannot write /tmp: Is a directory\n"},
  };
  for (const auto &[target, err] : unwritable) {
    const ProgramRun run =
        cli({"report", "--device", recording.path(), "--seconds", "30", "--out", target});
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(run.err, err);
  }
}

#endif

// Nothing readable: the page is written all the same and says so, and so does standard error.
TEST(Report, NothingReadableStillWritesThePage) {
  for (int n = 0; n < 64; ++n) {
    if (access(("/dev/input/event" + std::to_string(n)).c_str(), R_OK) == 0) {
      GTEST_SKIP() << "this machine has a readable input node";
    }
  }
  TempDir dir;
  const std::string page = dir.path() + "/report.html";
  const ProgramRun run = cli({"report", "--seconds", "0.3", "--out", page, "--lang", "en"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("quorvane-cli report: no mouse could be read during the run"),
            std::string::npos)
      << run.err;
  const std::string html = read_file(page);
  EXPECT_NE(html.find("role=\"alert\">No mouse could be read"), std::string::npos);
  EXPECT_NE(html.find("\"mice\":[]"), std::string::npos);
}

TEST(CommandLine, RateSaysWhatItCannotReadOrWrite) {
  QVN_NEEDS_RECORDINGS();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string recording = std::string(QVN_TIMING_FIXTURES) + "/mouse_1000hz.evdev";
  const std::vector<Case> cases = {
      {{"rate", "--device", "/nonexistent/event9"},
       "quorvane-cli rate: cannot open /nonexistent/event9: No such file or directory\n"},
      {{"rate", "--device", recording, "--json", "--plot", "/nonexistent/dir/rate.svg"},
       "quorvane-cli rate: cannot write /nonexistent/dir/rate.svg: No such file or directory\n"},
  };
  for (const auto &c : cases) {
    const ProgramRun run = cli(c.args);
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

#ifdef __linux__
// A folder given as the device opens, but is no mouse: every command that reads one refuses it
// with its error instead of reporting an empty mouse.
TEST(CommandLine, AFolderIsNoDevice) {
  TempDir folder;
  const std::string refused = "cannot open " + folder.path() + ": Is a directory\n";
  TempDir out;
  const std::vector<std::vector<std::string>> cases = {
      {"rate", "--device", folder.path()},
      {"cpi", "--distance", "4in", "--device", folder.path()},
      {"sensor", "--device", folder.path()},
      {"report", "--seconds", "5", "--device", folder.path(), "--out", out.path() + "/r.html"},
  };
  for (const auto &args : cases) {
    const ProgramRun run = cli(args);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_EQ(run.err, "quorvane-cli " + args[0] + ": " + refused) << args[0];
  }
  EXPECT_TRUE(out.entries().empty());
}
#endif

// ---- output files ----

// Every file quorvane-cli writes: a run that fails leaves a file that was there as it was (and
// no temporary file beside it); a run that succeeds replaces it whole.
TEST(OutputFiles, AFailedRunNeverReplacesAKeptFile) {
  QVN_NEEDS_RECORDINGS();
  const std::string recording = std::string(QVN_TIMING_FIXTURES) + "/mouse_1000hz.evdev";
  TempFile empty_recording("");
  struct Case {
    std::string name;
    std::vector<std::string> args;  // FILE stands for the output file
    int status;
    std::string err_start;  // the start of standard error's last line
  };
  const std::vector<Case> cases = {
      {"plot",
       {"rate", "--device", "/nonexistent/event9", "--plot", "FILE"},
       1,
       "quorvane-cli rate: cannot open /nonexistent/event9"},
      {"plot",
       {"rate", "--device", empty_recording.path(), "--plot", "FILE"},
       1,
       "quorvane-cli rate: nothing read: "},
      // No display and no mouse node: nothing reaches the engine.
      {"replay",
       {"watch", "--seconds", "0.3", "--record", "FILE"},
       1,
       "quorvane-cli watch: no input reached the engine"},
      {"plot", {"rate", "--device", recording, "--json", "--plot", "FILE"}, 0, ""},
      {"html",
       {"report", "--device", "/nonexistent/event9", "--seconds", "1", "--out", "FILE"},
       1,
       "quorvane-cli report: cannot open /nonexistent/event9"},
      {"html", {"report", "--device", recording, "--seconds", "10", "--out", "FILE"}, 0, ""},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string file = dir.path() + "/kept." + c.name;
    { std::ofstream(file) << "kept\n"; }
    std::vector<std::string> args = {"-u", "DISPLAY", kCli};
    for (const std::string &a : c.args) args.push_back(a == "FILE" ? file : a);
    const ProgramRun run = run_program("/usr/bin/env", args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept." + c.name}) << what;
    const std::string content = read_file(file);
    if (c.status == 0) {
      EXPECT_NE(content.find("<svg "), std::string::npos) << what;
      continue;
    }
    EXPECT_EQ(content, "kept\n") << what;
    const std::vector<std::string> err = split_lines(run.err);
    ASSERT_FALSE(err.empty()) << what;
    EXPECT_EQ(err.back().rfind(c.err_start, 0), 0u) << what << ": " << run.err;
  }
}

// A target that is no regular file is written as it is: renaming over /dev/null would replace
// the device node itself.
TEST(OutputFiles, ANodeIsWrittenInPlace) {
  QVN_NEEDS_RECORDINGS();
  const std::string recording = std::string(QVN_TIMING_FIXTURES) + "/mouse_1000hz.evdev";
  const ProgramRun run = cli({"rate", "--device", recording, "--plot", "/dev/null"});
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat info {};
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  const ProgramRun dir = cli({"rate", "--device", recording, "--plot", "/tmp"});
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(dir.err, "quorvane-cli rate: cannot write /tmp: Is a directory\n");
}

#ifdef __linux__
// Waits until `ready` holds; the bound only keeps a broken run from hanging the test.
bool wait_until(const std::function<bool()> &ready) {
  for (int i = 0; i < 6000; ++i) {
    if (ready()) return true;
    usleep(10'000);
  }
  return false;
}

// Two seconds of a 1000 Hz mouse, as a recording of its evdev node: second 0 is printed by
// `rate` as soon as second 1 has begun.
std::string two_seconds_of_reports() {
  std::vector<qvn::sensor_streams::Report> reports;
  for (int64_t i = 0; i < 2000; ++i) reports.push_back({5'000'000'000 + i * 1'000'000, 1, 0});
  return motion_recording(reports);
}

void put_file(const std::string &path, const std::string &text, mode_t mode, uid_t owner) {
  { std::ofstream(path, std::ios::binary) << text; }
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
}

void place_link(const std::string &to, const std::string &at, uid_t owner) {
  ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
}

bool is_link(const std::string &path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The target in a shared folder (sticky and world-writable, as /tmp), run as root and as
// nobody: another user's link there is refused before the run; the user's own is followed; a
// link that another user places while the run goes on, after the temporary exists, is never
// followed: root's rename replaces it, and nobody, whom the folder forbids to replace another's
// link, fails with the target left as the other made it. The file the link leads to stays as
// it was throughout.
TEST(OutputFiles, NoLinkOfAnotherUserRedirectsTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "links and files of other users need root";
  struct User {
    const char *name;
    uid_t uid;
    uid_t other;  // the user who places links
    std::vector<std::string> run_as;
  };
  const User users[] = {
      {"root", 0, 65534, {}},
      {"nobody", 65534, 1, {"--reuid=65534", "--regid=65534", "--clear-groups", "--"}},
  };
  const std::string recording = two_seconds_of_reports();
  for (const User &u : users) {
    SCOPED_TRACE(u.name);
    TempDir dir, logs;
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const std::string rec = dir.path() + "/rec.evdev", out = dir.path() + "/out.svg";
    const std::string file = dir.path() + "/file", fifo = dir.path() + "/fifo";
    put_file(rec, recording, 0644, 0);
    const auto command = [&](const std::string &device) {
      std::vector<std::string> args = u.run_as;
      args.push_back(kCli);
      for (const char *a : {"rate", "--device", "", "--plot", ""}) args.emplace_back(a);
      args[args.size() - 3] = device;
      args.back() = out;
      return args;
    };
    const std::string program = u.run_as.empty() ? kCli : "/usr/bin/setpriv";
    const auto run = [&](const std::string &device) {
      std::vector<std::string> args = command(device);
      if (u.run_as.empty()) args.erase(args.begin());
      return run_program(program, args);
    };

    // Before the run.
    put_file(file, "secret\n", 0600, u.uid);
    place_link("file", out, u.other);
    ProgramRun r = run(rec);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvane-cli rate: cannot write " + out +
                         ": it is a symbolic link that belongs to another user (uid " +
                         std::to_string(u.other) + "); it is not followed\n");
    EXPECT_EQ(read_file(file), "secret\n");
    ASSERT_EQ(unlink(out.c_str()), 0);
    place_link("file", out, u.uid);
    r = run(rec);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_link(out));
    EXPECT_NE(read_file(file).find("<svg "), std::string::npos);

    // During the run: the recording comes through a FIFO that the test holds open, so the run
    // waits while the link is placed.
    ASSERT_EQ(unlink(out.c_str()), 0);
    put_file(file, "secret\n", 0600, u.uid);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(chown(fifo.c_str(), u.uid, u.uid), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::vector<std::string> args = command(fifo);
    if (u.run_as.empty()) args.erase(args.begin());
    const int pid = start_program(program, args, logs.path() + "/out", logs.path() + "/err");
    const auto temporary = [&] {
      for (const std::string &n : dir.entries()) {
        if (n.rfind(".out.svg.", 0) == 0) return true;
      }
      return false;
    };
    EXPECT_TRUE(wait_until(temporary));
    place_link("file", out, u.other);
    EXPECT_EQ(write(writer, recording.data(), recording.size()),
              static_cast<ssize_t>(recording.size()));
    close(writer);
    const int status = wait_for_program(pid);
    const std::string err = read_file(logs.path() + "/err");
    EXPECT_EQ(read_file(file), "secret\n");
    EXPECT_FALSE(temporary());
    if (u.uid == 0) {
      EXPECT_EQ(status, 0) << err;
      EXPECT_FALSE(is_link(out));
      EXPECT_NE(read_file(out).find("<svg "), std::string::npos);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(split_lines(err).back(),
                "quorvane-cli rate: cannot write " + out + ": Operation not permitted");
      EXPECT_TRUE(is_link(out));
    }
  }
}

// A hang-up (the terminal closed) ends a run as Ctrl-C and SIGTERM do: what was read is
// written, and no temporary is left.
TEST(Signals, AHangUpEndsARunAndKeepsWhatItRead) {
  const std::string recording = two_seconds_of_reports();
  for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    TempDir dir, logs;
    const std::string fifo = dir.path() + "/fifo", plot = dir.path() + "/rate.svg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string out = logs.path() + "/out", err = logs.path() + "/err";
    const int pid = start_program(kCli, {"rate", "--device", fifo, "--plot", plot}, out, err);
    EXPECT_EQ(write(writer, recording.data(), recording.size()),
              static_cast<ssize_t>(recording.size()));
    // Second 0 printed: the recording has been read; the FIFO stays open, so the run goes on.
    EXPECT_TRUE(wait_until([&] { return read_file(out).find("second 0") != std::string::npos; }));
    kill(pid, signal_number);
    const int status = wait_for_program(pid);
    close(writer);
    EXPECT_EQ(status, 0) << read_file(err);
    EXPECT_NE(read_file(plot).find("<svg "), std::string::npos);
    EXPECT_NE(read_file(out).find("whole run, 2.00 s"), std::string::npos) << read_file(out);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "rate.svg"}));
  }
}
#endif

#ifdef __linux__
// Every command that reads mice ends alike: on a recording it reads to the end and finishes,
// with no instructions for a hand on the mouse and no wait for Ctrl-C; 0 when it did its job,
// 1 with one line saying why when it read nothing, 2 for a wrong command line. {rec} stands for
// the recording, {out} for the file written.
TEST(CommandStatus, EveryCommandEndsAlike) {
  const std::string mouse = std::string(QVN_REAL_MICE) + "/logitech-ultrathin-touch-mouse.evdev";
  const TempFile empty("");
  const std::string nothing =
      ": nothing read: {rec} holds no {what} (a recording is an evdev node's bytes: cat "
      "/dev/input/eventN > FILE while the mouse moves)";
  struct Case {
    std::string situation;
    std::string recording;
    std::vector<std::string> args;  // after the command's name and --device {rec}
    int status;
    std::vector<std::string> err;  // every line of standard error
  };
  const std::vector<Case> cases = {
      {"rate: a recording", mouse, {"rate"}, 0, {}},
      {"clicks: a recording", mouse, {"clicks"}, 0, {"quorvane-cli clicks: reading {rec}"}},
      {"cpi: a recording",
       mouse,
       {"cpi", "--distance", "10cm"},
       0,
       {"quorvane-cli cpi: reading {rec}"}},
      {"sensor: a recording", mouse, {"sensor"}, 0, {"quorvane-cli sensor: reading {rec}"}},
      {"report: a recording, for as long as it lasts",
       mouse,
       {"report", "--seconds", "3600", "--out", "{out}"},
       0,
       {"quorvane-cli report: reading {rec}", "quorvane-cli report: wrote {out}"}},
      {"report: a recording, without --seconds",
       mouse,
       {"report", "--out", "{out}"},
       0,
       {"quorvane-cli report: reading {rec}", "quorvane-cli report: wrote {out}"}},
      {"rate: nothing read", empty.path(), {"rate"}, 1, {"quorvane-cli rate" + nothing}},
      {"rate: nothing read, nothing to plot",
       empty.path(),
       {"rate", "--plot", "{out}"},
       1,
       {"quorvane-cli rate" + nothing + "; nothing to plot, {out} not written"}},
      {"clicks: nothing read",
       empty.path(),
       {"clicks"},
       1,
       {"quorvane-cli clicks: reading {rec}", "quorvane-cli clicks" + nothing}},
      {"cpi: nothing read",
       empty.path(),
       {"cpi", "--distance", "10cm"},
       1,
       {"quorvane-cli cpi: reading {rec}", "quorvane-cli cpi" + nothing}},
      {"sensor: nothing read",
       empty.path(),
       {"sensor"},
       1,
       {"quorvane-cli sensor: reading {rec}", "quorvane-cli sensor" + nothing}},
      {"report: nothing read, the page written all the same",
       empty.path(),
       {"report", "--out", "{out}"},
       1,
       {"quorvane-cli report: reading {rec}", "quorvane-cli report" + nothing + "; wrote {out}"}},
      {"a wrong command line",
       mouse,
       {"clicks", "--seconds", "0"},
       2,
       {"quorvane-cli clicks: --seconds needs a positive number of seconds, got '0' (see "
        "quorvane-cli clicks --help)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.situation);
    TempDir dir;
    const std::string out = dir.path() + "/out";
    const auto fill = [&](std::string text) {
      for (const auto &[from, to] :
           {std::pair<std::string, std::string>{"{rec}", c.recording},
            {"{out}", out},
            {"{what}", c.args[0] == "sensor" ? "motion" : "mouse input"}}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;)
          text.replace(at, from.size(), to);
      }
      return text;
    };
    std::vector<std::string> args = {c.args[0], "--device", c.recording};
    for (size_t i = 1; i < c.args.size(); ++i) args.push_back(fill(c.args[i]));
    std::vector<std::string> err;
    for (const std::string &line : c.err) err.push_back(fill(line));
    const ProgramRun run = cli(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(split_lines(run.err), err);
  }
}

// A live run's progress: drawn in place on a terminal (a pseudo-terminal here) once the run has
// lasted a while, and erased at its end; a file or pipe gets none of it. The input is a FIFO
// that the test holds open, so that the run lasts until its --seconds.
TEST(Progress, OnATerminalOnly) {
  const std::string recording = two_seconds_of_reports();
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    int master = -1, slave = -1;
    std::string err_path = dir.path() + "/err";
    if (terminal) {
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      err_path = ttyname(slave);
    }
    const int pid = start_program(kCli, {"rate", "--device", fifo, "--seconds", "2.8"},
                                  dir.path() + "/out", err_path);
    EXPECT_EQ(write(writer, recording.data(), recording.size()),
              static_cast<ssize_t>(recording.size()));
    // A few lines of progress wait in the terminal, far below what it holds; the test's own end
    // of it stays open, so they stay readable after the program ends.
    const int status = wait_for_program(pid);
    close(writer);
    std::string err;
    if (terminal) {
      ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
      char buffer[4096];
      for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
        err.append(buffer, static_cast<size_t>(n));
      }
      close(slave);
      close(master);
    } else {
      err = read_file(err_path);
    }
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(read_file(dir.path() + "/out").find("whole run"), std::string::npos);
    const std::string drawn = "\r\033[Kquorvane-cli rate: 1 s left, 2000 reports";
    if (terminal) {
      EXPECT_NE(err.find(drawn), std::string::npos) << err;
      EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K") << err;  // erased before the totals
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// A reader that stops reading (`rate | head`, `watch --record FILE | head`) ends the run as
// Ctrl-C does: what was read is kept, and the status is that of a run that ended well.
TEST(Signals, AClosedOutputEndsARunAndKeepsWhatItRead) {
  const std::string recording = two_seconds_of_reports();
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo", out = dir.path() + "/out";
  const std::string plot = dir.path() + "/rate.svg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  int reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int pid =
      start_program(kCli, {"rate", "--device", fifo, "--plot", plot}, out, dir.path() + "/err");
  EXPECT_EQ(write(writer, recording.data(), recording.size()),
            static_cast<ssize_t>(recording.size()));
  // Second 0 printed: the reader takes it and goes away, as head does.
  std::string first;
  EXPECT_TRUE(wait_until([&] {
    char buffer[4096];
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) first.append(buffer, static_cast<size_t>(n));
    return first.find("second 0") != std::string::npos;
  }));
  close(reader);
  // Later reports: the next second is printed to nobody, and the run ends with what it has.
  std::vector<qvn::sensor_streams::Report> later;
  for (int64_t i = 2000; i < 4000; ++i) later.push_back({5'000'000'000 + i * 1'000'000, 1, 0});
  const std::string more = motion_recording(later);
  EXPECT_EQ(write(writer, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  const int status = wait_for_program(pid);
  close(writer);
  EXPECT_EQ(status, 0) << read_file(dir.path() + "/err");
  EXPECT_NE(read_file(plot).find("<svg "), std::string::npos);

  // With nothing to keep, the run still ends at once rather than at its --seconds or by the
  // signal.
  ASSERT_EQ(unlink(out.c_str()), 0);
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int watch =
      start_program("/usr/bin/env", {"-u", "DISPLAY", kCli, "watch", "--seconds", "600"}, out,
                    dir.path() + "/err");
  EXPECT_TRUE(wait_until([&] {
    char buffer[4096];
    return read(reader, buffer, sizeof buffer) > 0;
  }));
  close(reader);
  EXPECT_EQ(wait_for_program(watch), 0) << read_file(dir.path() + "/err");
}
#endif

}  // namespace
}  // namespace qvn::testing
