/*
 * Assembles a complete report page as one HTML string and holds the language and escaping helpers
 * for it. write_page puts the styles in the head, then the title, notes and alerts, the verdicts,
 * the sections and last the JSON data. Plain text passes through escape_html on its way in, while
 * JSON goes through json_for_script, because a script element does not decode HTML entities.
 * Section bodies and the extra CSS are inserted as they are.
 */
#include "pages/page.h"

#include <cstring>

#include "common/utf8.h"

namespace qvn::report_html {

const char *language_code(Language language) { return language == Language::Chinese ? "zh" : "en"; }

// Accepts a bare code or one followed by a region, so "zh", "zh-CN" and "en_US" match while "eng"
// and "EN" give nullopt.
std::optional<Language> parse_language(std::string_view text) {
  const auto starts = [&](std::string_view code) {
    return text.size() >= 2 && text.substr(0, 2) == code &&
           (text.size() == 2 || text[2] == '-' || text[2] == '_');
  };
  if (starts("zh")) return Language::Chinese;
  if (starts("en")) return Language::English;
  return std::nullopt;
}

// The first value that is set and not empty decides alone: with lc_all "C" and lang "en_US.UTF-8"
// the result is Chinese, and lang is not looked at.
Language language_from_locale(const char *lc_all, const char *lc_messages, const char *lang) {
  for (const char *value : {lc_all, lc_messages, lang}) {
    if (value == nullptr || *value == '\0') continue;
    const std::string_view v(value);
    // The neutral locales, "C.UTF-8" included, name no language and get the same default as no
    // setting.
    if (v == "C" || v == "POSIX" || v.rfind("C.", 0) == 0) return Language::Chinese;
    // Any other locale, such as "fr_FR", gets English.
    return v.rfind("zh", 0) == 0 ? Language::Chinese : Language::English;
  }
  return Language::Chinese;
}

// Both kinds of quote are escaped, so the result also fits inside a quoted attribute. Invalid
// UTF-8 is dealt with first, since the loop works byte by byte.
std::string escape_html(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Drops control characters except tab and newline. The cast matters where char is signed:
        // the bytes of a multi-byte character would be negative there, fail the comparison and
        // vanish.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') {
          if (c != '\x7f') out += c;
        }
    }
  }
  return out;
}

std::string json_for_script(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (const char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The .outcome.* rules depend on the names that write_checks puts in the class attribute; a
// renamed outcome would lose its colour.
constexpr const char *kPageCss =
    "*{box-sizing:border-box}"
    "body{margin:0;padding:24px 32px;font:14px/1.45 system-ui,-apple-system,'Segoe UI',"
    "'PingFang SC','Noto Sans CJK SC','Microsoft YaHei',sans-serif;color:#222;background:#f4f5f7}"
    "h1{font-size:22px;margin:0 0 6px}h2{font-size:18px;margin:28px 0 10px}"
    "h3{font-size:15px;margin:18px 0 8px}"
    ".note{color:#555;margin:4px 0}.alert{color:#8a1c1c;background:#fdecec;border:1px solid "
    "#f3b8b8;padding:8px 12px;border-radius:4px}"
    "section{background:#fff;border:1px solid #dde0e4;border-radius:6px;padding:4px 20px 18px;"
    "margin:18px 0}"
    "table{border-collapse:collapse;margin:6px 0}td,th{border:1px solid #dde0e4;padding:3px 9px;"
    "text-align:right}th{background:#f0f2f4;font-weight:600}td.name,th.name{text-align:left}"
    "svg{display:block;max-width:100%;height:auto;margin:6px 0}"
    ".checks ul{list-style:none;padding:0;margin:4px 0 10px}.checks li{margin:3px 0}"
    ".outcome{display:inline-block;min-width:5.5em;font-weight:700}.outcome.pass{color:#1d6b2f}"
    ".outcome.fault{color:#a11d1d}.outcome.not_run{color:#6b6f76}";

// The verdict lines in the page's language, ahead of the sections.
std::string write_checks(const std::vector<diagnostics::CheckGroup> &groups, Language language) {
  const bool zh = language == Language::Chinese;
  std::string out = "<section id=\"checks\" class=\"checks\">\n<h2>";
  out += zh ? "结论" : "Verdicts";
  out += "</h2>\n";
  for (const diagnostics::CheckGroup &group : groups) {
    // A group without a mouse name gets its list but no heading.
    if (!group.mouse.empty()) out += "<h3>" + escape_html(group.mouse) + "</h3>\n";
    out += "<ul>\n";
    for (const diagnostics::CheckLine &line : group.lines) {
      out += "<li data-outcome=\"";
      out += diagnostics::outcome_name(line.outcome);
      out += "\"><span class=\"outcome ";
      out += diagnostics::outcome_name(line.outcome);
      out += "\">";
      out += diagnostics::outcome_word(line.outcome, zh);
      out += "</span> <span class=\"check\">" + escape_html(zh ? line.check_zh : line.check_en);
      out += "</span>";
      const std::string &reason = zh ? line.reason_zh : line.reason_en;
      // The colon belongs to the reason, so a line without one ends after the check's text.
      if (!reason.empty()) out += zh ? "：" + escape_html(reason) : ": " + escape_html(reason);
      out += "</li>\n";
    }
    out += "</ul>\n";
  }
  out += "</section>\n";
  return out;
}

}  // namespace

std::string write_page(const Page &page) {
  std::string out;
  // A size estimate to save reallocations; the string still grows as needed.
  out.reserve(4096 + page.json.size() + page.css.size());
  out += "<!DOCTYPE html>\n<html lang=\"";
  out += page.language == Language::Chinese ? "zh-CN" : "en";
  // The policy blocks loading of outside resources and allows inline styles, which the style
  // element below needs. Anything a page shows must therefore be in the page itself.
  out +=
      "\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  out += escape_html(page.title);
  out += "</title>\n<style>";
  out += kPageCss;
  // Comes after the shared rules, so a page's own rule wins where both are equally specific.
  out += page.css;
  out += "</style>\n</head>\n<body>\n<header>\n<h1>";
  out += escape_html(page.title);
  out += "</h1>\n";
  for (const std::string &note : page.notes) {
    out += "<p class=\"note\">" + escape_html(note) + "</p>\n";
  }
  for (const std::string &alert : page.alerts) {
    out += "<p class=\"alert\" role=\"alert\">" + escape_html(alert) + "</p>\n";
  }
  out += "</header>\n";
  if (!page.checks.empty()) out += write_checks(page.checks, page.language);
  for (const Section &s : page.sections) {
    out += "<section id=\"" + escape_html(s.id) + "\">\n<h2>" + escape_html(s.title) + "</h2>\n";
    // Not escaped: the body is markup, and whoever builds it must have escaped the text in it.
    out += s.body;
    out += "</section>\n";
  }
  if (!page.json.empty()) {
    // With this type the browser treats the content as data and does not run it.
    out += "<script type=\"application/json\" id=\"report-data\">";
    out += json_for_script(page.json);
    out += "</script>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace qvn::report_html
