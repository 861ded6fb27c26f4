# Configures the project as macOS (Darwin) on Linux with Debian's LLVM 14, against the SDK and
# the hidapi and Brotli sources that the macOS SDK setup lays out (MACSDK_ROOT, default
# $TMPDIR/macsdk or /tmp/macsdk). Every if(APPLE) branch and the bundle logic run as on a Mac;
# nothing is run. One architecture per build directory (QVN_MACOS_ARCH: arm64 or x86_64);
# scripts/build-macos joins the two.
#
#   cmake -S . -B build-macos/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/macos-cross.cmake \
#         -DQVN_MACOS_ARCH=arm64 -DQVN_EMBED_ASSETS_TOOL=/path/to/host/qvn_embed_assets
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 21.0)  # macOS 12

# try_compile projects see the toolchain file again; hand them our settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QVN_MACOS_ARCH QVN_MACSDK_ROOT)

if(NOT QVN_MACSDK_ROOT)
  if(DEFINED ENV{MACSDK_ROOT})
    set(QVN_MACSDK_ROOT "$ENV{MACSDK_ROOT}")
  elseif(DEFINED ENV{TMPDIR})
    set(QVN_MACSDK_ROOT "$ENV{TMPDIR}/macsdk")
  else()
    set(QVN_MACSDK_ROOT /tmp/macsdk)
  endif()
endif()
set(QVN_MACSDK_ROOT "${QVN_MACSDK_ROOT}" CACHE PATH "Where the macOS SDK setup laid out the SDK")
if(NOT EXISTS "${QVN_MACSDK_ROOT}/MacOSX12.0.sdk/SDKSettings.json")
  message(FATAL_ERROR "no macOS SDK at ${QVN_MACSDK_ROOT}/MacOSX12.0.sdk: lay it out with the SDK setup (see README.md, macOS)")
endif()
if(NOT QVN_MACOS_ARCH)
  set(QVN_MACOS_ARCH arm64)
endif()
if(NOT QVN_MACOS_ARCH MATCHES "^(arm64|x86_64)$")
  message(FATAL_ERROR "QVN_MACOS_ARCH must be arm64 or x86_64, not '${QVN_MACOS_ARCH}'")
endif()
set(QVN_MACOS_ARCH "${QVN_MACOS_ARCH}" CACHE STRING "The one architecture of this build")

set(qvn_sdk "${QVN_MACSDK_ROOT}/MacOSX12.0.sdk")
set(CMAKE_OSX_SYSROOT "${qvn_sdk}" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "${QVN_MACOS_ARCH}" CACHE STRING "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET 12.0 CACHE STRING "Oldest macOS to run on")

set(qvn_target "${QVN_MACOS_ARCH}-apple-macos12.0")
foreach(lang C CXX OBJCXX)
  set(CMAKE_${lang}_COMPILER_TARGET "${qvn_target}")
endforeach()
set(CMAKE_C_COMPILER /usr/bin/clang-14)
set(CMAKE_CXX_COMPILER /usr/bin/clang++-14)
set(CMAKE_OBJCXX_COMPILER /usr/bin/clang++-14)
# Debian's clang assumes libstdc++ even for Apple targets; the SDK brings libc++.
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_OBJCXX_FLAGS_INIT "-stdlib=libc++")
# ld64.lld; the platform version is what Apple's linker would write for this deployment target.
set(qvn_link_flags "-fuse-ld=lld -Wl,-platform_version,macos,12.0,12.0")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${qvn_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${qvn_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${qvn_link_flags}")
set(CMAKE_INSTALL_NAME_TOOL /usr/bin/llvm-install-name-tool-14)
set(CMAKE_AR /usr/bin/llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14 CACHE FILEPATH "")

# Libraries and headers from the SDK only; programs (npm, gzip, png2icns) from this machine.
set(CMAKE_FIND_ROOT_PATH "${qvn_sdk}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# hidapi's macOS backend and Brotli's decoder are built from the laid-out sources; no host
# library may reach a macOS link.
file(GLOB qvn_hidapi_dirs "${QVN_MACSDK_ROOT}/hidapi/hidapi-*")
list(SORT qvn_hidapi_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET qvn_hidapi_dirs 0 qvn_hidapi_newest)
set(QVN_HIDAPI_SOURCE_DIR "${qvn_hidapi_newest}" CACHE PATH "hidapi's sources (src/hid.c, include/hidapi)")
set(QVN_BROTLI_SOURCE_DIR "${QVN_MACSDK_ROOT}/brotli/c" CACHE PATH "Brotli's C sources (common, dec, include)")
