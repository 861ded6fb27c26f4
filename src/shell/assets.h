// The embedded page: four files, each compressed with Brotli, looked up by exact path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvn::shell {

struct AssetEntry {
  const char *key;   // absolute path as the page refers to it, e.g. "/index.html"
  const char *mime;  // "text/html", "text/javascript", "text/css" or "image/png"
  const uint8_t *compressed;
  size_t compressed_size;
  size_t size;  // the decompressed size
};

// The table generated at build time from the page's build output.
std::span<const AssetEntry> embedded_assets();
// The window icon's raw pixels, embedded at build time as they are.
std::span<const uint8_t> embedded_icon_rgba();

// The reply to one request for an asset: the HTTP status, the content type and the body. A
// shell only copies these into its engine's response object.
struct AssetReply {
  int status = 404;  // 200, 404 or 500
  std::string mime;
  std::string body;
};

// Answers one request path of the application's origin: "/" and "" give "/index.html", the
// table's keys give 200 with their decompressed content, anything else 404 "not found". A
// corrupt entry is 500 "internal error" and logs one line.
AssetReply lookup_asset(std::string_view path);
AssetReply lookup_asset(std::span<const AssetEntry> table, std::string_view path);

}  // namespace qvn::shell
