/*
 * Assembles the application's fixed settings from compiled-in constants and rejects an embedded
 * icon of the wrong size.
 */
#include "shell/app_context.h"

#include <string>

#include "common/identity.h"
#include "shell/assets.h"

namespace qvn::shell {

Result<AppContext> build_app_context() {
  AppContext context;
  context.identity = AppIdentity{
      .product_name = kProductName,
      .version = kVersion,
      .identifier = kIdentifier,
      .package_name = "quorvane-probe",
      .authors = "Ombrel",
      .description = "High polling-rate mouse diagnostics using Windows Raw Input",
  };
#ifdef QVN_DEV_URL
  const char *page = "http://localhost:1420/";
#else
  // Without "://" the GTK shell takes this as a path and puts kAssetOrigin in front of it.
  const char *page = "/index.html";
#endif
  context.windows.push_back(WindowConfig{
      .label = "main",
      .page = page,
      .title = std::string(kProductName) + " 20260818",
      .width = 1280,
      .height = 760,
      .min_width = 900,
      .min_height = 600,
      .centered = true,
      .resizable = true,
  });
  context.icon_rgba = embedded_icon_rgba();
  // 32 × 32 pixels of 4 bytes make 4096; the GTK shell wraps these bytes by bare pointer, with a
  // row stride of 128.
  if (context.icon_rgba.size() != kIconBytes) {
    return make_error("window icon has " + std::to_string(context.icon_rgba.size()) +
                      " bytes, expected " + std::to_string(kIconBytes));
  }
  return context;
}

}  // namespace qvn::shell
