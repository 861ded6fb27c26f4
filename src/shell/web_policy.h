// What the web view may show and whom the command channel answers. The window is privileged (it
// can read the global pointer and clear or disable capture), so it holds our page and nothing
// else. Plain C++ so that every shell (GTK, macOS) makes the same decisions and tests check them
// without a web engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvn::shell {

// The origin ("scheme://host[:port]") of an absolute URI, scheme and host in lower case, the
// port only when the URI names one, credentials dropped. Empty when the URI has no
// "scheme://host" part (data:, about:blank, file:///, a relative path) or when its authority
// could be read more than one way (backslashes, blanks, percent escapes in the host).
std::string uri_origin(std::string_view uri);

// The origins our page may come from: the embedded assets' origin always; in a development
// build also the development server's origin (empty when there is none).
struct PageOrigins {
  std::string dev_origin;
};

// The origins of a window whose page is `page`: a relative path or an asset URI means the
// embedded assets only; an absolute URI elsewhere (a development build) names the development
// origin.
PageOrigins page_origins_for(std::string_view page);

// URL patterns ("scheme://host[:port]/*") matching exactly the documents of our origins, for
// engines that inject scripts by allow-list.
std::vector<std::string> page_url_patterns(const PageOrigins &origins);

// Whether `uri` is our page: its origin is the assets' origin or the development origin.
bool is_own_page_uri(std::string_view uri, const PageOrigins &origins);

// Whether a navigation to `uri` may proceed: only to our page. New windows are never opened
// and dropped URIs never followed: our page asks for neither. Engines that cannot tell a
// subframe's navigation from the main frame's apply the same rule to both; our page has no
// frames of its own.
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
