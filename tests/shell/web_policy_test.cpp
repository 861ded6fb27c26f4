// What the web view may load and whom the command bridge answers: lookalike hosts, credentials,
// case, ports and documents without a host must never pass for our page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "shell/web_policy.h"

namespace qvn::shell {
namespace {

const PageOrigins kRelease{};
const PageOrigins kDev{.dev_origin = "http://localhost:1420/"};

struct OriginCase {
  const char *uri;
  const char *origin;  // "" when the URI has no origin we accept
};

TEST(WebPolicy, OriginOfAUri) {
  const OriginCase cases[] = {
      {"quorvane://localhost/index.html", "quorvane://localhost"},
      {"quorvane://localhost", "quorvane://localhost"},
      {"QuorVane://LocalHost/Index.html", "quorvane://localhost"},
      {"quorvane://localhost?x=1", "quorvane://localhost"},
      {"quorvane://localhost#@evil", "quorvane://localhost"},
      {"http://localhost:1420/src/main.js", "http://localhost:1420"},
      {"http://127.0.0.1:8000/", "http://127.0.0.1:8000"},
      {"http://[::1]:1420/", "http://[::1]:1420"},
      // Credentials are not part of the origin.
      {"quorvane://user:pw@localhost/", "quorvane://localhost"},
      {"quorvane://localhost@evil.example/", "quorvane://evil.example"},
      {"quorvane://localhost:x@evil.example/", "quorvane://evil.example"},
      // A backslash ends the authority of http URLs but not of ours: an authority holding one
      // has no single reading, so it has no origin.
      {"http://evil.example\\@localhost:1420/", ""},
      {"quorvane://localhost\\@evil/", ""},
      // Percent escapes, blanks and control characters in a host: no origin.
      {"quorvane://local%68ost/", ""},
      {"quorvane://local host/", ""},
      {"quorvane://localhost\t/", ""},
      // No "scheme://host".
      {"file:///tmp/page.html", ""},
      {"data:text/html,<script>1</script>", ""},
      {"about:blank", ""},
      {"javascript:alert(1)", ""},
      {"blob:quorvane://localhost/5a1e", ""},
      {"quorvane:/localhost/", ""},
      {"quorvane://", ""},
      {"quorvane://user@/", ""},
      {"/index.html", ""},
      {"://localhost/", ""},
      {"1quorvane://localhost/", ""},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(uri_origin(c.uri), c.origin) << c.uri;
}

struct PageCase {
  const char *uri;
  bool release;  // ours in a release build
  bool dev;      // ours in a development build
};

TEST(WebPolicy, OnlyOurPageMayLoadInTheMainFrame) {
  const PageCase cases[] = {
      {"quorvane://localhost/index.html", true, true},
      {"quorvane://localhost/", true, true},
      {"QUORVANE://LOCALHOST/index.html", true, true},
      {"quorvane://localhost/assets/index-DJ38kJ_A.js", true, true},
      // Lookalikes of our host.
      {"quorvane://localhost.evil/", false, false},
      {"quorvane://localhost./", false, false},
      {"quorvane://evil.localhost/", false, false},
      {"quorvane://localhos/", false, false},
      {"quorvane://127.0.0.1/", false, false},
      {"quorvanex://localhost/", false, false},
      {"xquorvane://localhost/", false, false},
      // Credentials in front of a foreign host, and the reverse.
      {"quorvane://localhost@evil/", false, false},
      {"quorvane://localhost:1@evil/", false, false},
      {"quorvane://evil@localhost/", true, true},
      {"http://localhost:1420@evil.example/", false, false},
      {"http://evil.example\\@localhost:1420/", false, false},
      // Ports: ours has none; the development server's is exactly 1420.
      {"quorvane://localhost:80/", false, false},
      {"quorvane://localhost:/", false, false},
      {"http://localhost:1420/", false, true},
      {"HTTP://LOCALHOST:1420/src/main.js", false, true},
      {"http://localhost:14200/", false, false},
      {"http://localhost:142/", false, false},
      {"http://localhost/", false, false},
      {"https://localhost:1420/", false, false},
      {"http://127.0.0.1:1420/", false, false},
      {"http://localhost:1420.evil.example/", false, false},
      // Documents of no origin or another one.
      {"file:///tmp/page.html", false, false},
      {"file://localhost/tmp/page.html", false, false},
      {"data:text/html,hello", false, false},
      {"about:blank", false, false},
      {"about:srcdoc", false, false},
      {"javascript:void(0)", false, false},
      {"blob:quorvane://localhost/5a1e", false, false},
      {"https://example.com/", false, false},
      {"", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(may_navigate_main_frame(c.uri, kRelease), c.release) << "release: " << c.uri;
    EXPECT_EQ(may_navigate_main_frame(c.uri, kDev), c.dev) << "dev: " << c.uri;
    EXPECT_EQ(is_own_page_uri(c.uri, kDev), c.dev) << c.uri;
  }
}

TEST(WebPolicy, AMalformedDevelopmentOriginAddsNothing) {
  for (const char *dev : {"", "localhost:1420", "about:blank", "http://"}) {
    const PageOrigins origins{.dev_origin = dev};
    for (const char *uri :
         {"", "about:blank", "localhost:1420", "http://localhost:1420/", "file:///x"}) {
      EXPECT_FALSE(is_own_page_uri(uri, origins)) << dev << " / " << uri;
    }
    EXPECT_TRUE(is_own_page_uri("quorvane://localhost/index.html", origins)) << dev;
  }
}

struct SenderCase {
  const char *origin;
  bool main_frame;
  bool release;
  bool dev;
};

TEST(WebPolicy, CommandsAreAnsweredOnlyForOurPageInTheMainFrame) {
  const SenderCase cases[] = {
      // A security origin, or the document's URI.
      {"quorvane://localhost", true, true, true},
      {"quorvane://localhost/index.html", true, true, true},
      {"quorvane://localhost", false, false, false},
      {"http://localhost:1420", true, false, true},
      {"http://localhost:1420", false, false, false},
      {"http://127.0.0.1:8000", true, false, false},
      {"quorvane://localhost.evil", true, false, false},
      {"quorvane://localhost@evil", true, false, false},
      // Opaque origins (data:, sandboxed frames) and documents without one.
      {"null", true, false, false},
      {"", true, false, false},
      {"about:blank", true, false, false},
      {"data:text/html,x", true, false, false},
      {"file:///tmp/page.html", true, false, false},
      {"file://", true, false, false},
  };
  for (const auto &c : cases) {
    const CommandSender sender{.origin = c.origin, .main_frame = c.main_frame};
    EXPECT_EQ(may_answer_command(sender, kRelease), c.release)
        << c.origin << " main " << c.main_frame;
    EXPECT_EQ(may_answer_command(sender, kDev), c.dev) << c.origin << " main " << c.main_frame;
  }
}

TEST(WebPolicy, TheRefusalIsAJsonString) {
  const nlohmann::json refusal = nlohmann::json::parse(command_refused_error());
  ASSERT_TRUE(refusal.is_string());
  EXPECT_FALSE(refusal.get<std::string>().empty());
}

TEST(WebPolicy, ScriptPatternsCoverExactlyOurOrigins) {
  EXPECT_EQ(page_url_patterns(kRelease), (std::vector<std::string>{"quorvane://localhost/*"}));
  EXPECT_EQ(page_url_patterns(kDev),
            (std::vector<std::string>{"quorvane://localhost/*", "http://localhost:1420/*"}));
  EXPECT_EQ(page_url_patterns(PageOrigins{.dev_origin = "about:blank"}),
            (std::vector<std::string>{"quorvane://localhost/*"}));
}

TEST(WebPolicy, TheWindowsPageNamesTheDevelopmentOrigin) {
  EXPECT_EQ(page_origins_for("/index.html").dev_origin, "");
  EXPECT_EQ(page_origins_for("quorvane://localhost/index.html").dev_origin, "");
  EXPECT_EQ(page_origins_for("http://localhost:1420/").dev_origin, "http://localhost:1420");
}

}  // namespace
}  // namespace qvn::shell
