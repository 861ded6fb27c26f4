// The plain decisions a native shell makes around its engine: which reply a URL of our scheme
// gets, where the content area's top-left corner is from Cocoa's bottom-left coordinates, and
// when a page whose web process ended is loaded again.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/log.h"
#include "shell/asset_reply.h"
#include "shell/brotli_stored.h"
#include "shell/reload_backoff.h"
#include "shell/screen_position.h"

namespace qvn::shell {
namespace {

using qvn::testing::brotli_stored;

TEST(AssetReply, UrlsOfOurSchemeAndOthers) {
  const std::string page = "<!doctype html><p>page</p>";
  const std::string script = "console.log(1)";
  const std::string packed_page = brotli_stored(page);
  const std::string packed_script = brotli_stored(script);
  const std::string cut = packed_script.substr(0, packed_script.size() / 2);
  auto bytes = [](const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); };
  const AssetEntry table[] = {
      {"/index.html", "text/html", bytes(packed_page), packed_page.size(), page.size()},
      {"/assets/a.js", "text/javascript", bytes(packed_script), packed_script.size(),
       script.size()},
      {"/assets/broken.js", "text/javascript", bytes(cut), cut.size(), script.size()},
  };
  struct Case {
    const char *url;
    int status;
    const char *mime;
    std::string body;
  };
  const Case cases[] = {
      {"quorvane://localhost/", 200, "text/html", page},
      {"quorvane://localhost", 200, "text/html", page},
      {"quorvane://localhost/index.html", 200, "text/html", page},
      {"QUORVANE://LocalHost/index.html", 200, "text/html", page},
      {"quorvane://localhost/index.html?lang=en#top", 200, "text/html", page},
      {"quorvane://localhost?x=1", 200, "text/html", page},
      {"quorvane://localhost/assets/a.js", 200, "text/javascript", script},
      {"quorvane://localhost/assets/a.js#x", 200, "text/javascript", script},
      {"quorvane://localhost/assets/broken.js", 500, "text/plain", "internal error"},
      {"quorvane://localhost/assets/missing.js", 404, "text/plain", "not found"},
      {"quorvane://localhost/assets/../index.html", 404, "text/plain", "not found"},
      {"quorvane://localhost/Index.html", 404, "text/plain", "not found"},
      {"quorvane://localhost:8080/index.html", 404, "text/plain", "not found"},
      {"quorvane://other/index.html", 404, "text/plain", "not found"},
      {"https://localhost/index.html", 404, "text/plain", "not found"},
      {"quorvane:/index.html", 404, "text/plain", "not found"},
      {"", 404, "text/plain", "not found"},
  };
  LogSink previous = set_log_sink([](std::string_view) {});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    const AssetReply r = asset_reply_for_url(table, c.url);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.mime, c.mime);
    EXPECT_EQ(r.body, c.body);
  }
  set_log_sink(previous);
}

TEST(ScreenPosition, CocoaBottomLeftBecomesTopLeftPixels) {
  using P = std::pair<int32_t, int32_t>;
  constexpr double kBig = 1e12;
  struct Case {
    const char *name;
    CocoaRect rect;
    double display_height;
    double scale;
    P want;
  };
  const Case cases[] = {
      // A 1280 × 760 content area centred on a 1920 × 1080 display.
      {"centred", {320, 160, 1280, 760}, 1080, 1.0, {320, 160}},
      {"centred on a Retina display", {320, 160, 1280, 760}, 1080, 2.0, {640, 320}},
      {"touching the top", {0, 320, 1280, 760}, 1080, 1.0, {0, 0}},
      // A display left of and above the main one: negative coordinates.
      {"display to the left", {-1500, 200, 900, 600}, 1080, 1.0, {-1500, 280}},
      {"display above", {100, 1200, 900, 600}, 1080, 1.0, {100, -720}},
      // Half points: halves away from zero.
      {"half points", {10.5, 0, 900, 600.5}, 1080, 1.0, {11, 480}},
      {"negative half", {-10.5, 0, 900, 600}, 1080, 1.0, {-11, 480}},
      {"fractional scale", {100.25, 100, 900, 600}, 1080, 1.5, {150, 570}},
      {"beyond 32 bits",
       {kBig, -kBig, 900, 600},
       1080,
       1.0,
       {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()}},
      {"below 32 bits",
       {-kBig, kBig, 900, 600},
       1080,
       1.0,
       {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()}},
      {"not a number", {std::nan(""), 0, 900, 600}, std::nan(""), 1.0, {0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(top_left_from_cocoa(c.rect, c.display_height, c.scale), c.want);
  }
}

// A page that ends its web process on every load is reloaded ever more slowly, up to half a
// minute apart; one that stays up for a minute after its reload starts again from half a second.
TEST(ReloadBackoff, DoublesToACapAndStartsAfreshAfterAMinuteUp) {
  using std::chrono::milliseconds;
  const ReloadBackoff::Clock::time_point t0{std::chrono::hours(1)};
  struct Case {
    const char *name;
    long ended_at_ms;  // when the process ended, after t0
    long wait_ms;      // the wait before the reload
  };
  const Case cases[] = {
      {"first end", 0, 500},
      {"ends again 0.1 s after its reload", 600, 1000},
      {"again", 1700, 2000},
      {"again", 3800, 4000},
      {"again", 7900, 8000},
      {"again", 16000, 16000},
      {"reaches the cap", 32100, 30000},
      {"stays at the cap", 62200, 30000},
      {"up for just under a minute", 92200 + 59999, 30000},
      {"up for a full minute", 182199 + 60000, 500},
      {"doubles again from there", 242800, 1000},
  };
  ReloadBackoff backoff;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.ended_at_ms) + " ms");
    EXPECT_EQ(backoff.wait_after_end(t0 + milliseconds(c.ended_at_ms)), milliseconds(c.wait_ms));
  }
}

TEST(ReloadBackoff, NoticeSaysWhyAndAfterHowLong) {
  using std::chrono::milliseconds;
  EXPECT_EQ(page_reload_notice("crashed", milliseconds(500)),
            "web view: reloaded the page 0.5 s after its web content process crashed");
  EXPECT_EQ(page_reload_notice("ended", milliseconds(30000)),
            "web view: reloaded the page 30 s after its web content process ended");
}

}  // namespace
}  // namespace qvn::shell
