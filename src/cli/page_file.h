// What the commands that write an HTML page share: the page's language and the time it is
// written, as the page shows it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "pages/page.h"

namespace qvn::cli {

// --lang when given, else the locale's.
inline report_html::Language page_language(std::optional<report_html::Language> chosen) {
  return chosen.value_or(report_html::language_from_locale(
      std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
}

// Now, in UTC: "YYYY-MM-DD HH:MM:SS".
inline std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

}  // namespace qvn::cli
