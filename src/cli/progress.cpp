#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "common/printf_string.h"

namespace qvn::cli {
namespace {

// A run shorter than this ends before any line is drawn: no flicker for quick runs and
// recordings read at once.
constexpr auto kQuiet = std::chrono::seconds(2);
// Redrawn no more often than this.
constexpr auto kPeriod = std::chrono::milliseconds(250);

// Go to the start of the line and erase it.
constexpr const char *kErase = "\r\033[K";

std::atomic<bool> g_shown{false};

std::string duration_text(double s) {
  const auto whole = static_cast<long long>(std::ceil(std::max(s, 0.0)));
  if (whole < 60) return printf_string("%lld s", whole);
  if (whole < 3600) return printf_string("%lld:%02lld", whole / 60, whole % 60);
  return printf_string("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
}

unsigned terminal_width() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

std::string progress_text(const std::string &command, double elapsed_s,
                          std::optional<double> seconds, uint64_t count, const std::string &counted,
                          unsigned width) {
  std::string text = "quorvane-cli " + command + ": ";
  text += seconds ? duration_text(*seconds - elapsed_s) + " left"
                  : duration_text(elapsed_s) + " so far";
  text += printf_string(", %llu ", static_cast<unsigned long long>(count)) + counted;
  if (!seconds) text += "; Ctrl-C ends the run";
  // The last column stays free: a line that fills it wraps on some terminals, and the erase
  // would then clear only its second row.
  if (width > 1 && text.size() > width - 1) text.resize(width - 1);
  return text;
}

Progress::Progress(std::string command, std::optional<double> seconds, std::string counted,
                   bool enabled)
    : command_(std::move(command)),
      seconds_(seconds),
      counted_(std::move(counted)),
      enabled_(enabled && ::isatty(STDERR_FILENO) == 1),
      start_(Clock::now()) {}

void Progress::update(uint64_t count) {
  if (!enabled_) return;
  const auto now = Clock::now();
  if (now - start_ < kQuiet || now - drawn_ < kPeriod) return;
  drawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string text = progress_text(command_, elapsed, seconds_, count, counted_, terminal_width());
  if (text == drawn_text_ && g_shown.load()) return;  // the same line is on the screen
  drawn_text_ = std::move(text);
  std::fprintf(stderr, "%s%s", kErase, drawn_text_.c_str());
  std::fflush(stderr);
  g_shown.store(true);
}

void Progress::finish() {
  clear_progress_line();
  enabled_ = false;
}

void clear_progress_line() {
  if (!g_shown.exchange(false)) return;
  std::fputs(kErase, stderr);
  std::fflush(stderr);
}

}  // namespace qvn::cli
