// What the web view may show and whom the command bridge answers. The window is privileged (it
// can read the global pointer and clear or disable capture), so it holds our page and nothing
// else. Plain C++ so that every shell (GTK, macOS) makes the same decisions and tests check them
// without a web engine.
#pragma once

#include <string>
#include <string_view>

namespace qvn::shell {

// The origin ("scheme://host[:port]") of an absolute URI, scheme and host in lower case, the
// port only when the URI names one. Empty when the URI has no "scheme://host" part (data:,
// about:blank, a relative path).
std::string uri_origin(std::string_view uri);

// The origins our page may come from: the embedded assets' origin always; in a development
// build also the development server's origin (empty when there is none).
struct PageOrigins {
  std::string dev_origin;
};

// Whether `uri` is our page: its origin is the assets' origin or the development origin.
bool is_own_page_uri(std::string_view uri, const PageOrigins &origins);

// Whether a main-frame navigation to `uri` may proceed. Subframes, new windows and dropped URIs
// are never allowed: our page opens none of them.
bool may_navigate_main_frame(std::string_view uri, const PageOrigins &origins);

// Who sent a command message: the sending frame's origin (security origin, or the document's
// URI) and whether it is the main frame.
struct CommandSender {
  std::string_view origin;
  bool main_frame = false;
};

// Whether a command message may be answered: only from our page's origin in the main frame.
bool may_answer_command(const CommandSender &sender, const PageOrigins &origins);

// The rejection a refused command message receives (a JSON string value).
std::string command_refused_error();

}  // namespace qvn::shell
