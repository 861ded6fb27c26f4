#include "shell/web_policy.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "shell/app_context.h"
#include "shell/shell.h"

namespace qvn::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string uri_origin(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = uri.substr(0, colon);
  const bool scheme_ok = std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
  if (!scheme_ok || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  if (uri.substr(colon + 1, 2) != "//") return {};
  std::string_view authority = uri.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A backslash ends the authority of http URLs but not of other schemes, and engines drop
  // tabs and line breaks: an authority holding any of them has no single reading.
  if (std::any_of(authority.begin(), authority.end(),
                  [](unsigned char c) { return c == '\\' || c <= 0x20 || c == 0x7f; })) {
    return {};
  }
  // Credentials are not part of the origin, and "ours@evil" must not read as ours.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  // Host and port only: no escapes, which engines decode differently per scheme.
  const bool host_ok = std::all_of(authority.begin(), authority.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ':' ||
           c == '[' || c == ']';
  });
  if (!host_ok) return {};
  return lower(scheme) + "://" + lower(authority);
}

PageOrigins page_origins_for(std::string_view page) {
  const std::string origin = uri_origin(page);
  return PageOrigins{origin == kAssetOrigin ? std::string() : origin};
}

std::vector<std::string> page_url_patterns(const PageOrigins &origins) {
  std::vector<std::string> patterns{std::string(kAssetOrigin) + "/*"};
  const std::string dev = uri_origin(origins.dev_origin);
  if (!dev.empty() && dev != kAssetOrigin) patterns.push_back(dev + "/*");
  return patterns;
}

bool is_own_page_uri(std::string_view uri, const PageOrigins &origins) {
  const std::string origin = uri_origin(uri);
  if (origin.empty()) return false;
  if (origin == kAssetOrigin) return true;
  return !origins.dev_origin.empty() && origin == uri_origin(origins.dev_origin);
}

bool may_navigate_main_frame(std::string_view uri, const PageOrigins &origins) {
  return is_own_page_uri(uri, origins);
}

bool may_answer_command(const CommandSender &sender, const PageOrigins &origins) {
  if (!sender.main_frame) return false;
  // A security origin arrives as an origin already; a document URI reduces to one.
  return is_own_page_uri(sender.origin, origins);
}

std::string command_refused_error() {
  return json_string("command refused: the sender is not the Quorvane page");
}

}  // namespace qvn::shell
