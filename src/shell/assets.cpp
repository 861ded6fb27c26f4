#include "shell/assets.h"

#include <brotli/decode.h>

#include <utility>

#include "common/log.h"

namespace qvn::shell {

AssetReply lookup_asset(std::span<const AssetEntry> table, std::string_view path) {
  // The application's root is the page document.
  if (path.empty() || path == "/") path = "/index.html";
  for (const AssetEntry &entry : table) {
    if (path != entry.key) continue;
    std::string body(entry.size, '\0');
    size_t decoded = body.size();
    // The stored size is exact: a stream that decodes to more or fewer bytes is corrupt.
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(entry.compressed_size, entry.compressed, &decoded,
                                reinterpret_cast<uint8_t *>(body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
      log_line(std::string("failed to decompress embedded asset ") + entry.key);
      return AssetReply{500, "text/plain", "internal error"};
    }
    return AssetReply{200, entry.mime, std::move(body)};
  }
  return AssetReply{404, "text/plain", "not found"};
}

AssetReply lookup_asset(std::string_view path) { return lookup_asset(embedded_assets(), path); }

}  // namespace qvn::shell
