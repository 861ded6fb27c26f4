// The fixed application context: identity, the one window, the window icon and the embedded
// page. Everything here is decided at build time; nothing is read from disk at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace qvn::shell {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
};

struct WindowConfig {
  std::string label;
  std::string page;  // the embedded page's path, or an absolute URL in a development build
  std::string title;
  int width = 0;  // content size in logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = true;
  bool resizable = true;
};

inline constexpr int kIconSide = 32;
// 8-bit RGBA, rows top down.
inline constexpr size_t kIconBytes = size_t{kIconSide} * kIconSide * 4;

struct AppContext {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::span<const uint8_t> icon_rgba;  // kIconBytes, static storage
};

// The scheme and host under which the shell serves the embedded assets.
inline constexpr const char *kAssetScheme = "quorvane";
inline constexpr const char *kAssetOrigin = "quorvane://localhost";

// Builds the context from the compiled-in data. Fails only when the embedded data is malformed
// (an icon of the wrong size), which a broken build could produce.
Result<AppContext> build_app_context();

}  // namespace qvn::shell
