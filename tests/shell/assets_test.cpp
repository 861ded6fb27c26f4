// The embedded page as the shell serves it, compared with the page's build output on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/log.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/brotli_stored.h"

namespace qvn::shell {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened fails the test but
// still yields an empty string, because an ASSERT cannot be used in a function that returns a
// value.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Finds the logo by its type, so its file name is not spelled out in these tests. With no PNG
// embedded the result is an empty key, which lookup_asset answers with the page, so the callers
// fail on the type or the pattern and not on the status.
std::string logo_key() {
  for (const AssetEntry &e : embedded_assets()) {
    if (std::string_view(e.mime) == "image/png") return e.key;
  }
  return "";
}

TEST(EmbeddedAssets, EveryKeyServesTheBuiltFileUnderItsType) {
  struct Case {
    std::string key;
    const char *mime;
  };
  // The script and style sheet names appear here and again in RootIsThePageDocument; a page build
  // that renames them needs both places changed.
  const std::vector<Case> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-DJ38kJ_A.js", "text/javascript"},
      {"/assets/index-Cf7OEp4p.css", "text/css"},
      {logo_key(), "image/png"},
  };
  // Makes an asset embedded without a case here fail the test.
  EXPECT_EQ(embedded_assets().size(), cases.size());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    const AssetReply r = lookup_asset(c.key);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.mime, c.mime);
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole files. Keys start with a
    // slash, so they join straight onto the directory.
    EXPECT_TRUE(r.body == read_file(QVN_WEB_DIST + c.key))
        << "served bytes differ from web/dist" << c.key;
  }
}

TEST(EmbeddedAssets, LogoIsTheOnePngUnderAssets) {
  const std::string key = logo_key();
  EXPECT_THAT(key, ::testing::MatchesRegex("/assets/[^/]+\\.png"));
  const AssetReply r = lookup_asset(key);
  ASSERT_EQ(r.status, 200);
  // The PNG signature contains both CR LF and a lone LF, so a newline conversion would show up
  // here too.
  EXPECT_EQ(r.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(EmbeddedAssets, RootIsThePageDocument) {
  const std::string page = read_file(std::string(QVN_WEB_DIST) + "/index.html");
  for (const char *path : {"/", ""}) {
    const AssetReply r = lookup_asset(path);
    ASSERT_EQ(r.status, 200) << '"' << path << '"';
    EXPECT_EQ(r.mime, "text/html");
    EXPECT_TRUE(r.body == page);
  }
  // The document refers to the script and style sheet by their keys.
  EXPECT_THAT(page, ::testing::HasSubstr("/assets/index-DJ38kJ_A.js"));
  EXPECT_THAT(page, ::testing::HasSubstr("/assets/index-Cf7OEp4p.css"));
}

TEST(EmbeddedAssets, PathsMatchExactly) {
  // Each is a near miss of a real key: nothing may be trimmed, case-folded, normalised or cut at
  // the query. The empty path is the exception, served as the page above.
  for (const char *path :
       {"index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html", "/./index.html",
        "/assets/../index.html", "/index.html?x=1", "/assets/", "/assets", "/favicon.ico",
        "/assets/index-DJ38kJ_A.js.map", " /index.html"}) {
    SCOPED_TRACE(path);
    const AssetReply r = lookup_asset(path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.mime, "text/plain");
    EXPECT_EQ(r.body, "not found");
  }
}

TEST(EmbeddedAssets, CorruptEntryIsAServerErrorWithALogLine) {
  const std::string text = "<!doctype html><p>hello</p>";
  const std::string packed = qvn::testing::brotli_stored(text);
  std::string truncated = packed.substr(0, packed.size() / 2);
  // The table keeps raw pointers into packed and truncated, so both strings must outlive it and
  // stay unmodified.
  const auto *good = reinterpret_cast<const uint8_t *>(packed.data());
  const auto *cut = reinterpret_cast<const uint8_t *>(truncated.data());
  const AssetEntry table[] = {
      {"/index.html", "text/html", good, packed.size(), text.size()},
      {"/short.html", "text/html", cut, truncated.size(), text.size()},
      {"/size.html", "text/html", good, packed.size(),
       text.size() - 1},  // stream longer than stored size
      {"/long.html", "text/html", good, packed.size(),
       text.size() + 1},  // stream shorter than stored size
  };

  std::vector<std::string> lines;
  // The sink writes to a local vector, so the previous one must be put back before the test
  // returns. Only EXPECT checks stand in between, since a failing ASSERT would return early and
  // leave the sink pointing at a dead vector.
  LogSink previous = set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  const AssetReply ok = lookup_asset(table, "/");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, text);
  for (const char *path : {"/short.html", "/size.html", "/long.html"}) {
    SCOPED_TRACE(path);
    // Cleared for each path so that the comparison below demands exactly one line, its own.
    lines.clear();
    const AssetReply r = lookup_asset(table, path);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.mime, "text/plain");
    EXPECT_EQ(r.body, "internal error");
    EXPECT_EQ(lines,
              std::vector<std::string>{std::string("failed to decompress embedded asset ") + path});
  }
  EXPECT_EQ(lookup_asset(table, "/missing.html").status, 404);
  set_log_sink(previous);
}

TEST(AppContext, IdentityWindowAndIcon) {
  Result<AppContext> built = build_app_context();
  ASSERT_TRUE(built.ok()) << built.error();
  const AppContext &c = built.value();
  EXPECT_EQ(c.identity.product_name, "Ombrel Quorvane");
  EXPECT_EQ(c.identity.version, "0.1.1");
  EXPECT_EQ(c.identity.identifier, "com.ombrel.quorvane");
  // Stops the test before the first window is read from an empty list.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig &w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Ombrel Quorvane 20260818");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_TRUE(w.centered);
  EXPECT_TRUE(w.resizable);
  const std::string icon = read_file(QVN_WINDOW_ICON);
  ASSERT_EQ(c.icon_rgba.size(), kIconBytes);
  // The icon file is compared byte for byte with the pixels, so it must hold raw RGBA data and not
  // an encoded image.
  EXPECT_TRUE(std::string(c.icon_rgba.begin(), c.icon_rgba.end()) == icon);
}

}  // namespace
}  // namespace qvn::shell
