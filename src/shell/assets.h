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

struct AssetResponse {
  enum class Status { Ok, NotFound, ServerError };
  Status status = Status::NotFound;
  std::string mime;
  std::string body;
};

// Answers one request path of the application's origin: "/" and "" give "/index.html", the
// table's keys give their decompressed content, anything else is not found. A corrupt entry is
// a server error and logs one line.
AssetResponse lookup_asset(std::string_view path);
AssetResponse lookup_asset(std::span<const AssetEntry> table, std::string_view path);

}  // namespace qvn::shell
