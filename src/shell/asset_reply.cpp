#include "shell/asset_reply.h"

#include "shell/app_context.h"
#include "shell/web_policy.h"

namespace qvn::shell {

AssetReply asset_reply_for_url(std::span<const AssetEntry> table, std::string_view url) {
  const std::string origin = uri_origin(url);
  if (origin != kAssetOrigin) return AssetReply{404, "text/plain", "not found"};
  // The path starts after "scheme://host" (uri_origin lower-cases it, the length is the same;
  // a dropped "user@" part never makes ours) and ends at the query or fragment.
  std::string_view rest = url.substr(url.find("://") + 3);
  const size_t slash = rest.find_first_of("/?#");
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));

  return lookup_asset(table, path);
}

AssetReply asset_reply_for_url(std::string_view url) {
  return asset_reply_for_url(embedded_assets(), url);
}

}  // namespace qvn::shell
