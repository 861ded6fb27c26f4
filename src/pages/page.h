// One self-contained HTML page: inline CSS and SVG, the run's JSON in a data block, nothing
// fetched from anywhere. Commands make their own sections and hand them to write_page, so any
// command that records something can write the same kind of page. Platform-neutral.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/check_line.h"

namespace qvn::report_html {

enum class Language { English, Chinese };

// "en" or "zh".
const char *language_code(Language language);
// "en" or "zh" (also "zh-CN", "zh_TW" and the like, and "en-…"); none for anything else.
std::optional<Language> parse_language(std::string_view text);
// The language of the environment's locale (LC_ALL, then LC_MESSAGES, then LANG, the first
// that is set and not empty): Chinese for zh*, English for any other named language, and for
// no locale at all (unset, "C", "POSIX") the window's own default, Chinese.
Language language_from_locale(const char *lc_all, const char *lc_messages, const char *lang);

// Text from outside (device names, paths) as HTML text or attribute value: & < > " ' escaped,
// invalid UTF-8 replaced by U+FFFD, control characters other than tab and newline dropped.
std::string escape_html(std::string_view text);
// JSON text made safe inside <script type="application/json">: every '<' as \u003c, so that no
// "</script>" or "<!--" in a string can end or change the block.
std::string json_for_script(std::string_view json);

struct Section {
  std::string id;     // the element id: letters, digits and '-' only
  std::string title;  // plain text; escaped by the writer
  std::string body;   // HTML made by the section's own code (outside text escaped there)
};

struct Page {
  Language language = Language::English;
  std::string title;                // plain text
  std::vector<std::string> notes;   // plain-text paragraphs under the heading
  std::vector<std::string> alerts;  // the same, marked as warnings
  // The verdict lines, shown first, before every section: one group per mouse.
  std::vector<diagnostics::CheckGroup> checks;
  std::vector<Section> sections;
  std::string json;  // the run's JSON, embedded as <script id="report-data">; empty: none
  std::string css;   // style rules the sections need, beside the page's own
};

// The whole document. A Content-Security-Policy meta element forbids every fetch, so the page
// stays self-contained even if outside text slipped through.
std::string write_page(const Page &page);

}  // namespace qvn::report_html
