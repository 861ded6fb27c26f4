/*
 * Builds small HTML fragments as strings for the caller to join into tables and sections. Text is
 * escaped here, except in td, which takes finished HTML such as the span from fig.
 */
#include "pages/cells.h"

#include <cstdio>

#include "pages/page.h"

namespace qvn::report_html {

// A pointer that leads nowhere makes at() throw; a value that is present but not a number shows
// the dash.
std::string fig(const Json &root, const std::string &pointer, int decimals) {
  const Json &v = root.at(Json::json_pointer(pointer));
  std::string shown = "—";
  if (v.is_number()) {
    char buffer[64];
    // With decimals 2, 1.5 is shown as 1.50.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v.get<double>());
    shown = buffer;
  }
  return "<span class=\"fig\" data-json=\"" + escape_html(pointer) + "\" data-decimals=\"" +
         std::to_string(decimals) + "\">" + shown + "</span>";
}

std::string th(const char *text, bool name) {
  return std::string(name ? "<th class=\"name\">" : "<th>") + escape_html(text) + "</th>";
}

std::string td(const std::string &html, bool name) {
  return std::string(name ? "<td class=\"name\">" : "<td>") + html + "</td>";
}

std::string note(const std::string &text) {
  return "<p class=\"note\">" + escape_html(text) + "</p>\n";
}

}  // namespace qvn::report_html
