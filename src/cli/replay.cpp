/*
 * Turns a replay stream into engine calls, one line at a time, and prints what the engine answers.
 * run_replay reads a line with read_line, parse_replay_line picks a parser by the line's single
 * key, and the resulting ReplayStep goes to Replayer::apply, which chooses the engine call by the
 * step's type. One Replayer serves the whole run, so every step acts on the capture, DPI and
 * timing state left by the steps before it, and the order of lines matters. Parsing is strict: the
 * first line that fails ends the run, while output already produced stands.
 */
#include "cli/replay.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/json_writer.h"
#include "common/utf8.h"

namespace qvn::cli {
namespace {

using nlohmann::json;

// Adds the quotes only; quotes or control characters inside the name stay as they are, and
// run_replay escapes the finished message before printing it.
std::string in_quotes(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.append(1, '"').append(name).append(1, '"');
  return quoted;
}

// Integer fields are checked against their type's range instead of being wrapped or clamped,
// so a hand-edited file cannot silently mean something else than it says.
Result<uint64_t> unsigned_field(const json &v, std::string_view name, uint64_t max,
                                std::string_view type) {
  const std::string expect = in_quotes(name) + " must be " + std::string(type);
  // The JSON library stores an integer without a minus sign as unsigned, so 5 arrives here and -5
  // in the branch below. The order matters, because is_number_integer is true for unsigned values
  // too.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > max) return make_error(expect + ", got " + v.dump());
    return u;
  }
  if (v.is_number_integer()) return make_error(expect + ", got " + v.dump());  // negative
  // Floats are refused even when whole, such as 1.0. An integer too large for 64 bits, such as
  // 18446744073709551616, is also parsed as a float, so whole values get the plain range message
  // and only real fractions are called fractions.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d) return make_error(expect + ", got " + v.dump());
    return make_error(expect + ", got the fraction " + v.dump());
  }
  return make_error(expect + ", got " + std::string(v.type_name()));
}

// Signed counterpart of unsigned_field. It needs min at most 0 and max at least 0: the unsigned
// branch compares with max alone, and a negative max would turn into a huge number in the cast.
Result<int64_t> signed_field(const json &v, std::string_view name, int64_t min, int64_t max,
                             std::string_view type) {
  const std::string expect = in_quotes(name) + " must be " + std::string(type);
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    // Comparing as unsigned keeps values above the int64 maximum large instead of negative. With
    // max 2147483647, an input of 2147483648 is refused here, and the cast below cannot change the
    // value.
    if (u > static_cast<uint64_t>(max)) return make_error(expect + ", got " + v.dump());
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    if (i < min || i > max) return make_error(expect + ", got " + v.dump());
    return i;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d) return make_error(expect + ", got " + v.dump());
    return make_error(expect + ", got the fraction " + v.dump());
  }
  return make_error(expect + ", got " + std::string(v.type_name()));
}

// Coordinates: any JSON number; null stands for a non-finite value, which JSON cannot write
// (the engine turns every non-finite coordinate into 0 alike).
Result<double> coordinate_field(const json &v, std::string_view name) {
  // Null and a missing key differ: null gives NaN, while parse_event leaves the coordinate of a
  // missing key at 0.
  if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
  if (v.is_number()) return v.get<double>();
  return make_error(in_quotes(name) + " must be a number, got " + std::string(v.type_name()));
}

// Makes a misspelt key an error, since an optional field would otherwise silently keep its
// default. It stops at the first unknown key and looks at names only; the values are checked by
// the callers.
Result<void> only_keys(const json &object, std::string_view what,
                       std::initializer_list<std::string_view> known) {
  for (const auto &item : object.items()) {
    bool found = false;
    for (auto k : known) found = found || item.key() == k;
    if (!found)
      return make_error("unknown " + std::string(what) + " field " + in_quotes(item.key()));
  }
  return {};
}

// The limits are held in 64 bits, the width in which the field functions compare, so a value is
// checked before it is narrowed to its member's type.
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// Unwraps a Result into a new variable, or returns its error from the enclosing function. It
// expands to several statements and declares two names, so it needs a braced block and a name not
// yet used there; the blocks in parse_event are what let each field reuse v. The error is wrapped
// again because the field's Result and the function's Result are different types.
#define QVN_TRY(var, expr)                                    \
  auto var##_result = (expr);                                 \
  if (!var##_result) return make_error(var##_result.error()); \
  auto var = var##_result.value()  // NOLINT(bugprone-macro-parentheses): `var` is a name

// All eight fields are optional, so {"event":{}} is a valid event of zeros. Values are checked for
// type and range only: a kind of 99 parses and is passed on to the engine.
Result<std::optional<ReplayStep>> parse_event(const json &e) {
  if (!e.is_object()) return make_error("\"event\" must be an object");
  if (auto keys =
          only_keys(e, "event", {"kind", "button", "value", "timestamp", "x", "y", "dx", "dy"});
      !keys) {
    return make_error(keys.error());
  }
  NativeMouseEvent event{};  // missing fields are 0
  if (e.contains("kind")) {
    QVN_TRY(v, unsigned_field(e["kind"], "kind", kU32Max, "an unsigned 32-bit integer"));
    event.kind = static_cast<uint32_t>(v);
  }
  if (e.contains("button")) {
    QVN_TRY(v, unsigned_field(e["button"], "button", kU32Max, "an unsigned 32-bit integer"));
    event.button = static_cast<uint32_t>(v);
  }
  if (e.contains("value")) {
    // The bounds are the whole int64 range, yet the check still matters: 9223372036854775808 fits
    // an unsigned 64-bit value and is refused for being one above the maximum.
    QVN_TRY(v, signed_field(e["value"], "value", kI64Min, kI64Max, "a signed 64-bit integer"));
    event.value = v;
  }
  if (e.contains("timestamp")) {
    QVN_TRY(v, unsigned_field(e["timestamp"], "timestamp", kU64Max, "an unsigned 64-bit integer"));
    event.timestamp = v;
  }
  if (e.contains("x")) {
    QVN_TRY(v, coordinate_field(e["x"], "x"));
    event.x = v;
  }
  if (e.contains("y")) {
    QVN_TRY(v, coordinate_field(e["y"], "y"));
    event.y = v;
  }
  if (e.contains("dx")) {
    QVN_TRY(v, signed_field(e["dx"], "dx", kI32Min, kI32Max, "a signed 32-bit integer"));
    event.dx = static_cast<int32_t>(v);
  }
  if (e.contains("dy")) {
    QVN_TRY(v, signed_field(e["dy"], "dy", kI32Min, kI32Max, "a signed 32-bit integer"));
    event.dy = static_cast<int32_t>(v);
  }
  return std::optional<ReplayStep>(event);
}

// Checks the names first, then the required fields, then the values. A failed window or scale
// query is valid input here, kept inside the step as an error; only a malformed line makes the
// parser itself fail.
Result<std::optional<ReplayStep>> parse_snapshot(const json &s) {
  if (!s.is_object()) return make_error("\"snapshot\" must be an object");
  if (auto keys = only_keys(s, "snapshot",
                            {"t_ns", "reports", "access", "access_reason", "window", "scale",
                             "window_error", "scale_error"});
      !keys) {
    return make_error(keys.error());
  }
  // Must come before the lookups below: indexing a const JSON object with a key it lacks is
  // undefined behaviour, not an error that could be reported.
  for (const char *required : {"t_ns", "reports", "access"}) {
    if (!s.contains(required)) return make_error("snapshot needs " + in_quotes(required));
  }
  SnapshotInputs in;
  // Instants stay non-negative so that no difference of two of them can overflow.
  QVN_TRY(t_ns, signed_field(s["t_ns"], "t_ns", 0, kI64Max, "a non-negative 64-bit integer"));
  // The recorded nanoseconds count from the zero point of Instant, so replayed times have nothing
  // to do with the clock of the machine running the replay.
  in.now = Instant{} + std::chrono::nanoseconds(t_ns);
  QVN_TRY(reports, unsigned_field(s["reports"], "reports", kU64Max, "an unsigned 64-bit integer"));
  in.report_count = reports;
  QVN_TRY(access, signed_field(s["access"], "access", kI32Min, kI32Max, "a signed 32-bit integer"));
  in.access_status = static_cast<int32_t>(access);
  if (s.contains("access_reason")) {
    QVN_TRY(reason, signed_field(s["access_reason"], "access_reason", kI32Min, kI32Max,
                                 "a signed 32-bit integer"));
    in.access_reason = static_cast<int32_t>(reason);
  }

  // The two tests are equal when both keys are present and when neither is, so one comparison
  // refuses both cases.
  if (s.contains("window") == s.contains("window_error")) {
    return make_error("snapshot needs exactly one of \"window\" and \"window_error\"");
  }
  if (s.contains("window_error")) {
    if (!s["window_error"].is_string()) return make_error("\"window_error\" must be a string");
    // This error is data and is not returned: the line parses, and the snapshot later sees the
    // same failed query as in the recording.
    in.inner_position = make_error(s["window_error"].get<std::string>());
  } else {
    const json &w = s["window"];
    // The size is checked before w[0] and w[1] are read. [10, -20] becomes the pair (10, -20); a
    // third element is refused, not ignored.
    if (!w.is_array() || w.size() != 2) return make_error("\"window\" must be an array [x, y]");
    QVN_TRY(x, signed_field(w[0], "window", kI32Min, kI32Max, "a pair of signed 32-bit integers"));
    QVN_TRY(y, signed_field(w[1], "window", kI32Min, kI32Max, "a pair of signed 32-bit integers"));
    in.inner_position =
        std::pair<int32_t, int32_t>{static_cast<int32_t>(x), static_cast<int32_t>(y)};
  }

  if (s.contains("scale") == s.contains("scale_error")) {
    return make_error("snapshot needs exactly one of \"scale\" and \"scale_error\"");
  }
  if (s.contains("scale_error")) {
    if (!s["scale_error"].is_string()) return make_error("\"scale_error\" must be a string");
    in.scale_factor = make_error(s["scale_error"].get<std::string>());
  } else {
    // Takes whole and fractional numbers alike, without a range check. Unlike a coordinate, the
    // scale may not be null.
    if (!s["scale"].is_number()) return make_error("\"scale\" must be a number");
    in.scale_factor = s["scale"].get<double>();
  }
  return std::optional<ReplayStep>(std::move(in));
}

// Accepts either the bare string "clear" or an object with exactly one operation, so one line
// never asks for two changes whose order would be unclear.
Result<std::optional<ReplayStep>> parse_dpi(const json &d) {
  if (d.is_string() && d.get<std::string>() == "clear")
    return std::optional<ReplayStep>(DpiClearStep{});
  if (!d.is_object() || d.size() != 1) {
    return make_error("\"dpi\" must be \"clear\", {\"publish\":N} or {\"connected\":B}");
  }
  if (d.contains("publish")) {
    // The limit of 65535 makes the cast to uint16_t lossless; 65536 is refused and does not wrap
    // to 0.
    QVN_TRY(v, unsigned_field(d["publish"], "publish", 65535, "an unsigned 16-bit integer"));
    return std::optional<ReplayStep>(DpiPublishStep{static_cast<uint16_t>(v)});
  }
  if (d.contains("connected")) {
    if (!d["connected"].is_boolean()) return make_error("\"connected\" must be true or false");
    return std::optional<ReplayStep>(DpiConnectedStep{d["connected"].get<bool>()});
  }
  // The object is known to hold exactly one key at this point, so begin() is valid and names the
  // operation that was not recognised.
  return make_error("unknown dpi operation " + in_quotes(d.begin().key()));
}

Result<std::optional<ReplayStep>> parse_timing(const json &t) {
  if (!t.is_object()) return make_error("\"timing\" must be an object");
  if (auto keys = only_keys(t, "timing", {"now_ns", "reports"}); !keys)
    return make_error(keys.error());
  if (!t.contains("now_ns") || !t.contains("reports")) {
    return make_error("timing needs \"now_ns\" and \"reports\"");
  }
  TimingStep step;
  // The lowest value is -2^62 and the highest 2^62 - 1, so the largest difference is 2^63 - 1,
  // which just fits int64_t. Report times below use the same bounds, so subtracting one from
  // now_ns fits too.
  QVN_TRY(now, signed_field(t["now_ns"], "now_ns", kI64Min / 2, kI64Max / 2,
                            "an integer from -2^62 to 2^62"));
  step.now_ns = now;
  // An empty array is accepted; the step then carries only its time.
  if (!t["reports"].is_array()) return make_error("\"reports\" must be an array");
  for (const json &r : t["reports"]) {
    if (!r.is_object()) return make_error("each of \"reports\" must be an object");
    if (auto keys = only_keys(r, "reports", {"device", "t_ns", "gone"}); !keys) {
      return make_error(keys.error());
    }
    if (!r.contains("device") || !r["device"].is_string()) {
      return make_error("each of \"reports\" needs a \"device\" string");
    }
    report_timing::TimestampBatch batch;
    batch.device = r["device"].get<std::string>();
    // A batch either lists times or says that the device is gone. An empty t_ns list still counts
    // as listing times.
    if (r.contains("gone") == r.contains("t_ns")) {
      return make_error("each of \"reports\" needs exactly one of \"t_ns\" and \"gone\"");
    }
    if (r.contains("gone")) {
      // False is refused as well, so a batch with this key always means that the device left.
      if (!(r["gone"].is_boolean() && r["gone"].get<bool>()))
        return make_error("\"gone\" must be true");
      batch.gone = true;
    } else {
      if (!r["t_ns"].is_array()) return make_error("\"t_ns\" must be an array");
      // Halved bounds keep every difference of two times within 64 bits.
      for (const json &v : r["t_ns"]) {
        QVN_TRY(t_ns, signed_field(v, "t_ns", kI64Min / 2, kI64Max / 2,
                                   "an array of integers from -2^62 to 2^62"));
        batch.t_ns.push_back(t_ns);
      }
    }
    step.batches.push_back(std::move(batch));
  }
  return std::optional<ReplayStep>(std::move(step));
}

#undef QVN_TRY

}  // namespace

Result<std::optional<ReplayStep>> parse_replay_line(std::string_view line) {
  // The carriage return counts as blank, so an empty line of a file with CRLF endings is skipped
  // too. The empty optional is a success, distinct from an error.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
    return std::optional<ReplayStep>();
  }
  // With exceptions off, bad syntax gives a discarded value that has to be tested before any other
  // use of doc.
  const json doc = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return make_error("not valid JSON");
  if (!doc.is_object() || doc.size() != 1) {
    return make_error(
        "expected an object with one key: event, snapshot, enable, clear, dpi or timing");
  }
  // Both references point into doc, which lives until this function returns; the parsers copy the
  // strings and numbers they keep.
  const std::string &key = doc.begin().key();
  const json &value = doc.begin().value();
  if (key == "event") return parse_event(value);
  if (key == "snapshot") return parse_snapshot(value);
  if (key == "enable") {
    if (!value.is_boolean()) return make_error("\"enable\" must be true or false");
    return std::optional<ReplayStep>(EnableStep{value.get<bool>()});
  }
  if (key == "clear") {
    if (!(value.is_boolean() && value.get<bool>())) return make_error("\"clear\" must be true");
    return std::optional<ReplayStep>(ClearStep{});
  }
  if (key == "dpi") return parse_dpi(value);
  if (key == "timing") return parse_timing(value);
  return make_error("unknown input " + in_quotes(key));
}

Replayer::Replayer()
    : capture_(std::make_shared<CaptureState>()), dpi_(std::make_shared<DpiState>()) {}

// The visitor has one overload for each type in ReplayStep, so a type added to the variant needs
// its own here. Only snapshot and timing steps can produce output.
std::optional<std::string> Replayer::apply(const ReplayStep &step) {
  struct Visitor {
    Replayer &r;
    std::optional<std::string> operator()(const NativeMouseEvent &e) {
      native_mouse_callback(r.capture_.get(), &e);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const SnapshotInputs &in) {
      auto snapshot = take_capture_snapshot(in, *r.capture_, *r.dpi_);
      // A failed snapshot is a result like any other: its error text becomes the printed line and
      // the replay goes on. Only lines that cannot be parsed or are too long stop it.
      if (snapshot) return encode_snapshot_json(snapshot.value());
      std::string out;
      {
        JsonWriter w(out);
        w.string(snapshot.error());
      }
      return out;
    }
    std::optional<std::string> operator()(const EnableStep &s) {
      r.capture_->set_enabled(s.enabled);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const ClearStep &) {
      r.capture_->clear();
      return std::nullopt;
    }
    std::optional<std::string> operator()(const DpiPublishStep &s) {
      r.dpi_->publish_dpi(s.value);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const DpiClearStep &) {
      r.dpi_->clear_dpi();
      return std::nullopt;
    }
    std::optional<std::string> operator()(const DpiConnectedStep &s) {
      r.dpi_->set_connected(s.connected);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const TimingStep &s) {
      const std::vector<std::string> lines = apply_timing_step(r.timing_, s);
      // Nothing is returned instead of an empty string, for which run_replay would print a blank
      // line.
      if (lines.empty()) return std::nullopt;
      std::string joined;
      // The newline goes before each line but the first, so a and b become "a\nb"; run_replay adds
      // the final one.
      for (const std::string &l : lines) joined += (joined.empty() ? "" : "\n") + l;
      return joined;
    }
  };
  return std::visit(Visitor{*this}, step);
}

namespace {

// The next line of `in` without its newline, read no further than kMaxReplayLine bytes: false
// at the end, or for a longer line (`too_long` then).
bool read_line(std::istream &in, std::string &line, bool &too_long) {
  line.clear();
  too_long = false;
  // Bytes are taken straight from the buffer, which does not update the stream's state, so the end
  // of input has to be marked by hand below.
  std::streambuf &buffer = *in.rdbuf();
  for (;;) {
    const int c = buffer.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      // A last line without a newline is still handed out; the next call finds no bytes and
      // answers false.
      return !line.empty();
    }
    // Tested before the length, so a line of exactly kMaxReplayLine bytes is accepted when its
    // newline follows. One more byte makes it too long, and that byte is already consumed, so the
    // caller cannot resume.
    if (c == '\n') return true;
    if (line.size() == kMaxReplayLine) {
      too_long = true;
      return false;
    }
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace

int run_replay(std::istream &in, std::ostream &out, std::ostream &err) {
  Replayer replayer;
  std::string line;
  uint64_t number = 0;
  bool too_long = false;
  // Captures by reference, so the message carries the number of the line being handled when it is
  // called.
  const auto stop = [&](const std::string &message) {
    // Everything answered so far stays in the output, ahead of the message; the file's own
    // text in it is escaped, so that it cannot act on the terminal.
    out.flush();
    err << "replay: line " << number << ": " << printable(message) << '\n';
    err.flush();
    return 2;
  };
  // read_line answers false both at the end and for an overlong line; the second test lets the
  // loop body run once more to report the latter.
  while (read_line(in, line, too_long) || too_long) {
    // Blank lines are counted too, so the number in a message matches the one an editor shows.
    ++number;
    if (too_long) {
      return stop("longer than " + std::to_string(kMaxReplayLine) +
                  " bytes; no replay line is that long");
    }
    auto step = parse_replay_line(line);
    if (!step) return stop(step.error());
    // The Result was checked above; this tests the optional inside it, which is empty for a blank
    // line.
    if (!step.value()) continue;
    if (auto printed = replayer.apply(*step.value())) out << *printed << '\n';
  }
  out.flush();
  if (in.bad()) {
    err << "replay: failed to read line " << number + 1 << '\n';
    return 1;
  }
  return 0;
}

}  // namespace qvn::cli
