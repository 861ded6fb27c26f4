// quorvane-cli: the capture engine and the DPI monitor in a terminal, for machines without a
// desktop, sessions over SSH and bug reports.
//
// Exit status: 0 done; 1 the machine or a file let us down (unreadable file, a device that
// cannot be opened, no HID library); 2 the command line or a replay file is wrong.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clicks.h"
#include "cli/cpi.h"
#include "cli/device_lines.h"
#include "cli/dpi_tools.h"
#include "cli/hex.h"
#include "cli/rate.h"
#include "cli/replay.h"
#include "cli/report.h"
#include "cli/sensor.h"
#include "cli/watch.h"
#include "common/identity.h"
#include "common/log.h"
#include "common/report_descriptor_file.h"
#include "diagnostics/diagnostics.h"

namespace {

using namespace qvn;
using namespace qvn::cli;

constexpr const char *kTopHelp =
    "usage: quorvane-cli <command> [options]\n"
    "       quorvane-cli --help | --version\n"
    "\n"
    "The Quorvane engine in a terminal.\n"
    "\n"
    "commands:\n"
    "  ports [--open]                       list HID collections; mark and optionally open DPI ports\n"
    "  decode --protocol P HEX...           decode vendor input reports as a DPI port would\n"
    "  descriptor HEX|@FILE                 output reports and protocol of a report descriptor\n"
    "  watch [--seconds N] [--json] [--record FILE]\n"
    "                                       the live engine: rate, DPI, buttons, wheels, position\n"
    "  replay FILE|-                        run a recorded session through the engine\n"
    "  rate [--seconds N] [--device PATH] [--json] [--plot FILE.svg]\n"
    "                                       report intervals per mouse: jitter, missed reports\n"
    "  clicks [--seconds N] [--threshold MS] [--device PATH] [--json]\n"
    "                                       switch chatter per button, wheel reversals per axis\n"
    "  cpi --distance LENGTH [--device PATH] [--repeat N] [--json]\n"
    "                                       the sensor's counts per inch over a known stroke\n"
    "  report --seconds N --out FILE.html [--lang en|zh] [--device PATH] [--threshold MS]\n"
    "         [--distance LENGTH] [--json]\n"
    "                                       one HTML page of everything each mouse did\n"
    "  sensor [--seconds N] [--device PATH] [--cpi N] [--json]\n"
    "         [--out FILE.html [--lang en|zh]]\n"
    "                                       strokes, speeds and the sensor's faults: angle\n"
    "                                       snapping, acceleration, skipping, caps, jitter\n"
    "\n"
    "`quorvane-cli <command> --help` describes each command; quorvane-cli(1) has the whole\n"
    "manual. Exit status: 0 done, 1 the machine or a file failed, 2 a wrong command line.\n";

constexpr const char *kPortsHelp =
    "usage: quorvane-cli ports [--open]\n"
    "\n"
    "Lists every HID collection the HID library enumerates, one line each: vendor and product\n"
    "ID, usage page and usage, path. DPI ports are marked target=Nordic or target=TarnA/TarnC.\n"
    "\n"
    "  --open   also open each DPI port as the DPI monitor does and print the protocol it\n"
    "           detects, or why the monitor would close the port, with the monitor's own log\n"
    "           lines. Nothing is written to the devices. Exits 1 if a port cannot be opened\n"
    "           (usually a permission: the hidraw node must be readable and writable).\n";

constexpr const char *kDecodeHelp =
    "usage: quorvane-cli decode --protocol nordic|tarna|tarnc HEX...\n"
    "\n"
    "Decodes each argument as one input report of a DPI port of that protocol, in order, with\n"
    "one DPI table kept across them (a table report changes what later level reports give).\n"
    "For each report prints the DPI monitor's log line, then \"report N: DPI D\" or\n"
    "\"report N: ignored\" for a report that carries no DPI.\n"
    "HEX is pairs of hex digits; spaces between pairs are optional: \"06 00 00 20 03\" or 0600002003.\n";

constexpr const char *kDescriptorHelp =
    "usage: quorvane-cli descriptor HEX|@FILE\n"
    "\n"
    "Reads a HID report descriptor, given as hex or as a file (raw bytes, as in\n"
    "/sys/class/hidraw/hidrawN/device/report_descriptor, or hex text), and prints its usage,\n"
    "its output reports, the one the DPI protocols select, and the protocol a TarnA/TarnC port\n"
    "with this descriptor gets, or the DPI monitor's reason for closing it.\n";

constexpr const char *kWatchHelp =
    "usage: quorvane-cli watch [--seconds N] [--json] [--record FILE]\n"
    "\n"
    "Runs the capture engine on the real input (X11 here) and the DPI monitor, takes a snapshot\n"
    "60 times a second (window at 0,0, scale 1) and prints every 100 ms a status line: report\n"
    "rate, polling rate, stability, DPI and connection, button presses/releases (* = held),\n"
    "wheel totals, position and maxima, permission. Holding both main buttons and releasing\n"
    "them clears, as in the window. The DPI monitor's lines go to standard error.\n"
    "\n"
    "  --seconds N    stop after N seconds (default: until Ctrl-C)\n"
    "  --json         print every snapshot as JSON, one per line, instead of status lines;\n"
    "                 between them, once a second per moving mouse, its report timing as\n"
    "                 {\"report_timing\":{...}} with the figures of quorvane-cli rate --json\n"
    "  --record FILE  write everything that reached the engine as a replay file; it replaces\n"
    "                 an existing FILE only when the run ends well (Ctrl-C, SIGTERM and a\n"
    "                 hang-up end it well) and some input reached the engine (pointer access,\n"
    "                 reports or a DPI port), and never otherwise; a symbolic link of another\n"
    "                 user is not followed (see quorvane-cli(1))\n";

constexpr const char *kReplayHelp =
    "usage: quorvane-cli replay FILE|-\n"
    "\n"
    "Runs a replay file (- reads standard input) through the engine without any platform and\n"
    "prints, for every snapshot line, the snapshot JSON exactly as get_capture_snapshot answers\n"
    "it, or its error text as a JSON string. One JSON object per line (blank lines are skipped):\n"
    "  {\"event\":{\"kind\":6,\"button\":0,\"value\":0,\"timestamp\":0,\"x\":10.5,\"y\":-3,\"dx\":1,\"dy\":0}}\n"
    "      a native event (kind 3 button, 4 wheel, 5 side wheel, 6 motion; missing fields 0)\n"
    "  {\"snapshot\":{\"t_ns\":N,\"reports\":N,\"access\":N,\"window\":[X,Y],\"scale\":S}}\n"
    "      a snapshot at t_ns; \"window_error\":\"TEXT\" or \"scale_error\":\"TEXT\" make the\n"
    "      window query fail\n"
    "  {\"enable\":true|false}  {\"clear\":true}\n"
    "  {\"dpi\":{\"publish\":N}}  {\"dpi\":\"clear\"}  {\"dpi\":{\"connected\":true|false}}\n"
    "  {\"timing\":{\"now_ns\":N,\"reports\":[{\"device\":\"D\",\"t_ns\":[N,...]},{\"device\":\"D\",\"gone\":true}]}}\n"
    "      report times per mouse (ns since the start); prints the {\"report_timing\":...}\n"
    "      lines of the windows that closed by now_ns\n"
    "A bad line stops the replay with exit status 2 and a message naming the line.\n";

constexpr const char *kRateHelp =
    "usage: quorvane-cli rate [--seconds N] [--device PATH] [--json] [--plot FILE.svg]\n"
    "\n"
    "Times every report of every mouse and prints, per mouse and per second while it moves:\n"
    "reports per second and the nominal rate; the interval's mean,\n"
    "standard deviation, minimum, 1st, 50th and 99th percentiles and maximum; the share of\n"
    "intervals more than 25 % off the nominal interval, split into late (a missed or delayed\n"
    "report) and early (bunched reports); and a histogram from 0 to twice the nominal\n"
    "interval. At the end the same figures over the whole run. A pause of more than 40 ms is\n"
    "the mouse resting, not an interval.\n"
    "\n"
    "The nominal rate is the mouse's own pace: the interval that most intervals lie near (a\n"
    "mouse moved slowly reports in bursts with gaps between them). Within 5 % of a standard\n"
    "rate (125 ... 8000 Hz) it is that rate; otherwise the measured rate is named as\n"
    "non-standard (a PS/2 mouse at about 83 Hz, Bluetooth at 11.25 ms).\n"
    "\n"
    "On Linux the times are the kernel's, from each mouse's /dev/input/eventN node (exact to\n"
    "the microsecond); a mouse without a readable evdev node is timed as its /dev/hidrawN\n"
    "reports are read. Reading these nodes needs permission (the input group, or a udev\n"
    "uaccess rule for the mouse's nodes: see the README).\n"
    "\n"
    "  --seconds N      stop after N seconds (default: until Ctrl-C)\n"
    "  --device PATH    time only this node, or a recording of an evdev node's bytes\n"
    "                   (cat /dev/input/eventN > FILE); a recording is read to its end\n"
    "  --json           one JSON object per line instead of text: per device and second\n"
    "                   (key \"second\"), then the whole run (key \"seconds\")\n"
    "  --plot FILE.svg  write a picture: each interval against time, and the histogram; it\n"
    "                   replaces an existing FILE only when the run ends well with reports to\n"
    "                   plot, and never otherwise\n";

constexpr const char *kClicksHelp =
    "usage: quorvane-cli clicks [--seconds N] [--threshold MS] [--device PATH] [--json]\n"
    "\n"
    "Watches what each mouse itself sends and prints, per mouse and button: presses,\n"
    "releases, suspected bounces (a press that follows a release of the same button within\n"
    "the threshold: a switch that chatters, which a desktop reads as a double click) with the\n"
    "time and gap of each, and the shortest press-to-press gap; per wheel axis the steps each\n"
    "way and the reversals (a single step against a run of at least three the other way, with\n"
    "steps of the run within 100 ms on each side; high-resolution wheels in whole steps).\n"
    "A bounce is printed as it happens; at the end, per mouse, a verdict line per check\n"
    "(switches, wheel: PASS, FAULT or NOT RUN with its reason), then the figures.\n"
    "\n"
    "On Linux the input is each mouse's /dev/input/eventN node with the kernel's times, before\n"
    "any debouncing. Reading it needs permission (the input group, or the udev rule: see the\n"
    "README); the display server's view is debounced already and cannot show chatter, so\n"
    "without a readable node the command says so and exits 1. On macOS the input is the HID\n"
    "manager's input values of each mouse, timed by the system as each report arrives; it\n"
    "needs Input Monitoring.\n"
    "\n"
    "  --seconds N     stop after N seconds (default: until Ctrl-C)\n"
    "  --threshold MS  the longest release-to-press gap taken as a bounce (default 25)\n"
    "  --device PATH   read only this evdev node, or a recording of one (cat /dev/input/eventN\n"
    "                  > FILE), read to its end\n"
    "  --json          one JSON object per mouse at the end instead of text\n";

constexpr const char *kCpiHelp =
    "usage: quorvane-cli cpi --distance LENGTH [--device PATH] [--repeat N] [--json]\n"
    "\n"
    "Measures the sensor's real counts per inch. Lay a ruler down; for each stroke hold the\n"
    "left button, move the mouse LENGTH along the ruler, release. CPI is the straight-line\n"
    "length of the stroke in the mouse's own counts, the square root of (sum of dx) squared\n"
    "plus (sum of dy) squared, over the length in inches: never the pointer on screen, which\n"
    "the desktop accelerates. Each stroke prints its result; at the end the mean, the spread\n"
    "(standard deviation), the stroke's angle and, where a vendor port reports the mouse's\n"
    "DPI, how far the measured CPI lies from it. A stroke of fewer than 100 counts, or one\n"
    "during which another mouse took part or the mouse left, is refused and taken again.\n"
    "\n"
    "On Linux the counts come from each mouse's /dev/input/eventN node (see quorvane-cli\n"
    "clicks --help for the permission); on macOS from the HID manager's X and Y input values\n"
    "of each mouse (Input Monitoring).\n"
    "\n"
    "  --distance LENGTH  the stroke's length, 1mm to 1000cm: 10cm, 100mm or 4in\n"
    "  --device PATH      read only this evdev node, or a recording of one; on macOS one\n"
    "                     mouse by its location ID (0x14200000) or product name as printed\n"
    "  --repeat N         strokes to measure (default 1)\n"
    "  --json             one JSON object per stroke, then one for the summary\n";

constexpr const char *kReportHelp =
    "usage: quorvane-cli report --seconds N --out FILE.html [--lang en|zh] [--device PATH]\n"
    "                           [--threshold MS] [--distance LENGTH] [--json]\n"
    "\n"
    "Records every mouse for N seconds, then writes one HTML page that opens in any browser\n"
    "without a network (no outside script, style or font). For each mouse: its report\n"
    "intervals against time and their histogram with the rate figures (as quorvane-cli rate),\n"
    "the reports of each whole second, each button's presses on a timeline with suspected\n"
    "bounces marked (as quorvane-cli clicks), the wheel steps with reversals marked, the\n"
    "strokes made with the left button held (their counts and angle; as CPI with --distance),\n"
    "and the raw motion: x counts, y counts and speed against time, and the X-Y path.\n"
    "The page embeds the run's figures as JSON (<script id=\"report-data\">).\n"
    "\n"
    "The page's language is --lang, else the locale's (LC_ALL, LC_MESSAGES, LANG): Chinese for\n"
    "zh*, English for any other language, Chinese (the window's default) when none is set. The\n"
    "window keeps its own choice inside its web view, where this command cannot read it.\n"
    "\n"
    "FILE is replaced only by a whole page, never by part of one. A run in which no mouse\n"
    "could be read still writes the page, which says so, and exits 1. Reading the mice needs\n"
    "permission (see quorvane-cli clicks --help).\n"
    "\n"
    "  --seconds N        how long to record (Ctrl-C ends it early and still writes the page)\n"
    "  --out FILE.html    where to write the page\n"
    "  --lang en|zh       the page's language\n"
    "  --device PATH      record only this node, or a recording of an evdev node's bytes (read\n"
    "                     to its end)\n"
    "  --threshold MS     the longest release-to-press gap taken as a bounce (default 25)\n"
    "  --distance LENGTH  read each stroke as CPI over this length (10cm, 100mm, 4in)\n"
    "  --json             also print the run's JSON on standard output\n";

constexpr const char *kSensorHelp =
    "usage: quorvane-cli sensor [--seconds N] [--device PATH] [--cpi N] [--json]\n"
    "                           [--out FILE.html [--lang en|zh]]\n"
    "\n"
    "Records the raw counts of one mouse (the first that moves, or PATH) and judges its sensor.\n"
    "Before it starts it prints the tests' procedures; do one test per run. A stroke is the\n"
    "motion between rests of more than 100 ms. Each stroke prints as it ends: its counts per\n"
    "axis, length, path, time and peak speed (the counts over the fastest window of 20 ms or\n"
    "more, in counts/s and, with a CPI, m/s), and its angle-snapping figures. At the end, for\n"
    "the whole run the same figures, then a verdict per test (not run when nothing in the run\n"
    "was shaped like its procedure, with the reason):\n"
    "  angle snapping  slow strokes along a ruler a few degrees (up to 15) off an axis: the\n"
    "                  longest run along the axis without a count across it, against 1/tan of\n"
    "                  the angle that an honest sensor keeps to; snapping above 3 times that,\n"
    "                  or when a stroke of 1000 counts or more comes out at exactly 0 degrees\n"
    "  acceleration    a fast stroke out and the slow way back to the mark (a third of its\n"
    "                  speed or less): their length ratio, 1.000 without acceleration, and\n"
    "                  both speeds; a fault more than 4 % off\n"
    "  skipping        strokes over one distance, faster each time: skipping when two or more\n"
    "                  fall short of 80 % of the first strokes' length, and the speed the\n"
    "                  counts held up to\n"
    "  cap             the largest count of one report and how many reports carried it:\n"
    "                  capped when 10 or more did, a quarter of those of half that count or\n"
    "                  more (reports pinned at 127 and the like)\n"
    "  jitter          moves of one count and back while the mouse lies still, per minute;\n"
    "                  jitter from two on, judged clean after 10 s at rest\n"
    "\n"
    "On Linux the counts come from each mouse's /dev/input/eventN node with the kernel's times\n"
    "(see quorvane-cli clicks --help for the permission).\n"
    "\n"
    "  --seconds N    stop after N seconds (default: until Ctrl-C)\n"
    "  --device PATH  read only this evdev node, or a recording of one (cat /dev/input/eventN\n"
    "                 > FILE), read to its end; a recording's rest is what lies between its\n"
    "                 first and last report\n"
    "  --cpi N        the sensor's counts per inch, for speeds in m/s (default: what a vendor\n"
    "                 port reports, if any; quorvane-cli cpi measures it)\n"
    "  --json         one JSON object per stroke as it ends, then one for the run and the\n"
    "                 verdicts\n"
    "  --out FILE.html  also write one self-contained HTML page of the run: the verdicts with\n"
    "                 their figures, the strokes, and the raw motion (x counts, y counts and\n"
    "                 speed against time, the X-Y path); replaced only by a whole page\n"
    "  --lang en|zh   the page's language (default: the locale's, as quorvane-cli report)\n";

int usage_error(const std::string &command, const std::string &message) {
  std::fflush(stdout);
  std::fprintf(stderr, "quorvane-cli%s%s: %s (see quorvane-cli%s%s --help)\n",
               command.empty() ? "" : " ", command.c_str(), message.c_str(),
               command.empty() ? "" : " ", command.c_str());
  return 2;
}

int failure(const std::string &command, const std::string &message) {
  std::fflush(stdout);
  std::fprintf(stderr, "quorvane-cli %s: %s\n", command.c_str(), message.c_str());
  return 1;
}

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

bool wants_help(const std::vector<std::string> &args) {
  for (const auto &a : args) {
    if (is_help(a)) return true;
  }
  return false;
}

// The DPI tools print the monitor's log lines among their own, in order.
void log_to_stdout() {
  set_log_sink([](std::string_view line) { print_line(line); });
}

int cmd_ports(const std::vector<std::string> &args) {
  bool open = false;
  for (const auto &a : args) {
    if (a == "--open") {
      open = true;
    } else {
      return usage_error("ports", "unexpected argument '" + a + "'");
    }
  }
  log_to_stdout();
  std::unique_ptr<HidApi> hid = make_system_hid_api();
  auto result = run_ports(*hid, open, print_line);
  if (!result) return failure("ports", result.error());
  return 0;
}

int cmd_decode(const std::vector<std::string> &args) {
  std::optional<DpiProtocol> protocol;
  std::vector<std::vector<uint8_t>> reports;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    std::string name;
    if (a == "--protocol") {
      if (i + 1 >= args.size()) return usage_error("decode", "--protocol needs a value");
      name = args[++i];
    } else if (a.rfind("--protocol=", 0) == 0) {
      name = a.substr(std::strlen("--protocol="));
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return usage_error("decode", "unknown option '" + a + "'");
    } else {
      auto bytes = parse_hex_bytes(a);
      if (!bytes) {
        return usage_error("decode", "bad hex in report " + std::to_string(reports.size() + 1) +
                                         ": " + bytes.error());
      }
      reports.push_back(std::move(bytes.value()));
      continue;
    }
    protocol = parse_protocol_name(name);
    if (!protocol)
      return usage_error("decode", "unknown protocol '" + name + "' (nordic, tarna or tarnc)");
  }
  if (!protocol) return usage_error("decode", "--protocol is required");
  if (reports.empty()) return usage_error("decode", "no reports given");
  log_to_stdout();
  auto result = run_decode(*protocol, reports, print_line);
  if (!result) return usage_error("decode", result.error());
  return 0;
}

// A descriptor file's content, read no further than a descriptor can reach: raw bytes stop one
// byte past the largest descriptor a device has, hex text (two digits a byte, with white space)
// one byte past four characters a byte. Only regular files: a FIFO would hang the read and a
// device such as /dev/zero never end it. `status` is 1 for a file that cannot be read, 2 for
// one too large to be a descriptor.
struct DescriptorFile {
  std::string content;
  int status = 0;
  std::string error;
};
DescriptorFile read_descriptor_file(const std::string &name) {
  constexpr size_t kTextLimit = 4 * kMaxReportDescriptorSize;
  const auto cannot_read = [&](int error) {
    return DescriptorFile{{}, 1, "cannot read " + name + ": " + std::strerror(error)};
  };
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannot_read(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return cannot_read(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    if (S_ISDIR(info.st_mode)) return cannot_read(EISDIR);
    return DescriptorFile{{}, 1, "cannot read " + name + ": not a regular file"};
  }
  DescriptorFile file;
  char buffer[4096];
  for (;;) {
    const bool raw = !looks_like_hex_text(file.content);
    const size_t limit = (raw ? kMaxReportDescriptorSize : kTextLimit) + 1;
    if (file.content.size() >= limit) {
      ::close(fd);
      return DescriptorFile{{},
                            2,
                            name + " holds more than " + std::to_string(limit - 1) +
                                (raw ? " bytes; a device reports at most 4096"
                                     : " characters, more than a 4096-byte descriptor as hex")};
    }
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - file.content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return cannot_read(error);
    }
    if (n == 0) break;
    file.content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return file;
}

int cmd_descriptor(const std::vector<std::string> &args) {
  if (args.size() != 1) return usage_error("descriptor", "expects one HEX or @FILE argument");
  const std::string &arg = args[0];
  std::vector<uint8_t> bytes;
  std::string name = "(argument)";
  if (!arg.empty() && arg[0] == '@') {
    name = arg.substr(1);
    DescriptorFile file = read_descriptor_file(name);
    if (file.status == 1) return failure("descriptor", file.error);
    if (file.status != 0) return usage_error("descriptor", file.error);
    const std::string &content = file.content;
    if (looks_like_hex_text(content)) {
      auto parsed = parse_hex_bytes(content);
      if (!parsed) return usage_error("descriptor", "bad hex in " + name + ": " + parsed.error());
      bytes = std::move(parsed.value());
    } else {
      bytes.assign(content.begin(), content.end());
    }
  } else {
    auto parsed = parse_hex_bytes(arg);
    if (!parsed) return usage_error("descriptor", "bad hex: " + parsed.error());
    bytes = std::move(parsed.value());
  }
  log_to_stdout();
  auto result = run_descriptor(bytes, name, print_line);
  if (!result) return usage_error("descriptor", result.error());
  return 0;
}

// The usage error of a --distance that is no length, or none a stroke can have.
std::string distance_error(const std::string &value) {
  return "--distance needs a length from 1mm to 1000cm such as 10cm, 100mm or 4in, got '" + value +
         "'";
}

// Reads the value of --seconds for `command`; none after printing the usage error.
std::optional<double> parse_seconds(const std::string &command, const std::string &value) {
  char *end = nullptr;
  errno = 0;
  const double seconds = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || errno != 0 || !(seconds > 0.0) || seconds > 1e7) {
    usage_error(command, "--seconds needs a positive number of seconds, got '" + value + "'");
    return std::nullopt;
  }
  return seconds;
}

int cmd_watch(const std::vector<std::string> &args) {
  WatchOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--json") {
      options.json = true;
    } else if (a == "--seconds" || a == "--record") {
      if (i + 1 >= args.size()) return usage_error("watch", a + " needs a value");
      const std::string &value = args[++i];
      if (a == "--record") {
        if (value.empty()) return usage_error("watch", "--record needs a file name");
        options.record_path = value;
        continue;
      }
      options.seconds = parse_seconds("watch", value);
      if (!options.seconds) return 2;
    } else {
      return usage_error("watch", "unexpected argument '" + a + "'");
    }
  }
  return run_watch(options);
}

int cmd_rate(const std::vector<std::string> &args) {
  RateOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--json") {
      options.json = true;
    } else if (a == "--seconds" || a == "--device" || a == "--plot") {
      if (i + 1 >= args.size()) return usage_error("rate", a + " needs a value");
      const std::string &value = args[++i];
      if (a != "--seconds" && value.empty()) {
        return usage_error("rate", a + (a == "--plot" ? " needs a file name" : " needs a path"));
      }
      if (a == "--device") {
        options.device = value;
      } else if (a == "--plot") {
        options.plot_path = value;
      } else {
        options.seconds = parse_seconds("rate", value);
        if (!options.seconds) return 2;
      }
    } else {
      return usage_error("rate", "unexpected argument '" + a + "'");
    }
  }
  return run_rate(options);
}

int cmd_clicks(const std::vector<std::string> &args) {
  ClicksOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--json") {
      options.json = true;
    } else if (a == "--seconds" || a == "--threshold" || a == "--device") {
      if (i + 1 >= args.size()) return usage_error("clicks", a + " needs a value");
      const std::string &value = args[++i];
      if (a == "--device") {
        options.device = value;
        continue;
      }
      if (a == "--seconds") {
        options.seconds = parse_seconds("clicks", value);
        if (!options.seconds) return 2;
        continue;
      }
      char *end = nullptr;
      const double ms = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(ms > 0.0) || ms > 10000) {
        return usage_error(
            "clicks",
            "--threshold needs milliseconds above 0 and up to 10000, got '" + value + "'");
      }
      options.threshold_ms = ms;
    } else {
      return usage_error("clicks", "unexpected argument '" + a + "'");
    }
  }
  return run_clicks(options);
}

int cmd_cpi(const std::vector<std::string> &args) {
  CpiOptions options;
  bool have_distance = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--json") {
      options.json = true;
    } else if (a == "--distance" || a == "--device" || a == "--repeat") {
      if (i + 1 >= args.size()) return usage_error("cpi", a + " needs a value");
      const std::string &value = args[++i];
      if (a == "--device") {
        if (value.empty()) return usage_error("cpi", "--device needs a path");
        options.device = value;
      } else if (a == "--distance") {
        const auto inches = diagnostics::parse_length_inches(value.c_str());
        if (!inches) return usage_error("cpi", distance_error(value));
        options.inches = *inches;
        options.distance_text = value;
        have_distance = true;
      } else {
        char *end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || n < 1 || n > 1000) {
          return usage_error(
              "cpi", "--repeat needs a number of strokes from 1 to 1000, got '" + value + "'");
        }
        options.repeat = static_cast<int>(n);
      }
    } else {
      return usage_error("cpi", "unexpected argument '" + a + "'");
    }
  }
  if (!have_distance) return usage_error("cpi", "--distance is required");
  return run_cpi(options);
}

int cmd_report(const std::vector<std::string> &args) {
  ReportOptions options;
  bool have_out = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--json") {
      options.json = true;
      continue;
    }
    if (a != "--seconds" && a != "--out" && a != "--lang" && a != "--device" &&
        a != "--threshold" && a != "--distance") {
      return usage_error("report", "unexpected argument '" + a + "'");
    }
    if (i + 1 >= args.size()) return usage_error("report", a + " needs a value");
    const std::string &value = args[++i];
    if (a == "--seconds") {
      const auto seconds = parse_seconds("report", value);
      if (!seconds) return 2;
      options.seconds = *seconds;
    } else if (a == "--out") {
      if (value.empty()) return usage_error("report", "--out needs a file name");
      options.out_path = value;
      have_out = true;
    } else if (a == "--lang") {
      if (value != "en" && value != "zh") {
        return usage_error("report", "--lang needs en or zh, got '" + value + "'");
      }
      options.language = report_html::parse_language(value);
    } else if (a == "--device") {
      if (value.empty()) return usage_error("report", "--device needs a path");
      options.device = value;
    } else if (a == "--threshold") {
      char *end = nullptr;
      const double ms = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(ms > 0.0) || ms > 10000) {
        return usage_error(
            "report",
            "--threshold needs milliseconds above 0 and up to 10000, got '" + value + "'");
      }
      options.threshold_ms = ms;
    } else {
      const auto inches = diagnostics::parse_length_inches(value.c_str());
      if (!inches) return usage_error("report", distance_error(value));
      options.distance_in = *inches;
      options.distance_text = value;
    }
  }
  if (!have_out) return usage_error("report", "--out FILE.html is required");
  return run_report(options);
}

int cmd_sensor(const std::vector<std::string> &args) {
  SensorOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--json") {
      options.json = true;
    } else if (a == "--seconds" || a == "--device" || a == "--cpi" || a == "--out" ||
               a == "--lang") {
      if (i + 1 >= args.size()) return usage_error("sensor", a + " needs a value");
      const std::string &value = args[++i];
      if (a == "--device") {
        if (value.empty()) return usage_error("sensor", "--device needs a path");
        options.device = value;
      } else if (a == "--out") {
        if (value.empty()) return usage_error("sensor", "--out needs a file name");
        options.out_path = value;
      } else if (a == "--lang") {
        if (value != "en" && value != "zh") {
          return usage_error("sensor", "--lang needs en or zh, got '" + value + "'");
        }
        options.language = report_html::parse_language(value);
      } else if (a == "--seconds") {
        options.seconds = parse_seconds("sensor", value);
        if (!options.seconds) return 2;
      } else {
        char *end = nullptr;
        const double cpi = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(cpi >= 1) || cpi > 100000) {
          return usage_error("sensor",
                             "--cpi needs counts per inch from 1 to 100000, got '" + value + "'");
        }
        options.cpi = cpi;
      }
    } else {
      return usage_error("sensor", "unexpected argument '" + a + "'");
    }
  }
  return run_sensor(options);
}

int cmd_replay(const std::vector<std::string> &args) {
  if (args.size() != 1) return usage_error("replay", "expects one FILE or -");
  if (args[0] == "-") return run_replay(std::cin, std::cout, std::cerr);
  std::ifstream file(args[0]);
  if (!file) return failure("replay", "cannot read " + args[0] + ": " + std::strerror(errno));
  // A folder opens, and then reads as an empty file.
  if (struct stat info{}; ::stat(args[0].c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return failure("replay", "cannot read " + args[0] + ": " + std::strerror(EISDIR));
  }
  return run_replay(file, std::cout, std::cerr);
}

int dispatch(int argc, char **argv) {
  if (argc < 2) {
    std::fputs(kTopHelp, stderr);
    return 2;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (is_help(command) || command == "help") {
    std::fputs(kTopHelp, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("quorvane-cli (%s) %s\n", kProductName, kVersion);
    return 0;
  }
  struct Command {
    const char *name;
    const char *help;
    int (*run)(const std::vector<std::string> &);
  };
  static const Command kCommands[] = {
      {"ports", kPortsHelp, cmd_ports},
      {"decode", kDecodeHelp, cmd_decode},
      {"descriptor", kDescriptorHelp, cmd_descriptor},
      {"watch", kWatchHelp, cmd_watch},
      {"replay", kReplayHelp, cmd_replay},
      {"rate", kRateHelp, cmd_rate},
      {"clicks", kClicksHelp, cmd_clicks},
      {"cpi", kCpiHelp, cmd_cpi},
      {"report", kReportHelp, cmd_report},
      {"sensor", kSensorHelp, cmd_sensor},
  };
  for (const auto &c : kCommands) {
    if (command != c.name) continue;
    if (wants_help(args)) {
      std::fputs(c.help, stdout);
      return 0;
    }
    try {
      return c.run(args);
    } catch (const std::exception &e) {
      // Unwinding has closed the command's output file and removed its temporary.
      const bool memory = dynamic_cast<const std::bad_alloc *>(&e) != nullptr;
      return failure(c.name, std::string("stopped by an error: ") +
                                 (memory ? "out of memory" : e.what()) +
                                 "; no output file was put in place");
    }
  }
  return usage_error("", "unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char **argv) {
  const int status = dispatch(argc, argv);
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // The capture and DPI threads of `watch` run until the process ends and may still log;
  // ending without static destructors keeps them from meeting torn-down globals.
  std::_Exit(status);
}
