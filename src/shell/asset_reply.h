// The reply to one request of the web view for a URL of the application's own scheme, from the
// embedded asset table's lookup: what every shell answers its engine's scheme requests with.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/assets.h"

namespace qvn::shell {

// `url` is the request's full URL. Anything but our origin ("quorvane://localhost") is not
// found; the path (without query or fragment) goes to lookup_asset: 200 with the entry, 404
// "not found" for an unknown path, 500 "internal error" for an entry that fails to decompress.
AssetReply asset_reply_for_url(std::string_view url);
AssetReply asset_reply_for_url(std::span<const AssetEntry> table, std::string_view url);

}  // namespace qvn::shell
