// The application's identity, defined here once: the top-level CMakeLists.txt reads these three
// lines for the project version and the packaging, so that the programs, the desktop entry, the
// manual pages and the Debian package cannot disagree about it. A plain header (not generated)
// so that every build, and the macOS syntax check, sees it without running CMake.
#pragma once

namespace qvn {

inline constexpr const char *kProductName = "Ombrel Quorvane";
inline constexpr const char *kVersion = "0.1.1";
inline constexpr const char *kIdentifier = "com.ombrel.quorvane";

}  // namespace qvn
