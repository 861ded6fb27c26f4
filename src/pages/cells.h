// The table cells and figures that the report pages share. A figure shown on a page is marked
// with the JSON pointer of the value it shows, so that a reader (or a test) can check the page
// against the JSON embedded in it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qvn::report_html {

using Json = nlohmann::ordered_json;

// A shown figure: its value from the JSON at `pointer`, with `decimals` decimals ("—" for
// null), as <span class="fig" data-json=POINTER data-decimals=N>.
std::string fig(const Json &root, const std::string &pointer, int decimals);
// A header cell of plain text; `name` marks a column of names (left-aligned).
std::string th(const char *text, bool name = false);
// A cell of HTML made by the caller.
std::string td(const std::string &html, bool name = false);
// A paragraph of plain text, as a note.
std::string note(const std::string &text);

}  // namespace qvn::report_html
