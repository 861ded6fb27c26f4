# Third-party code for a build whose target cannot use this machine's libraries (the macOS build
# made on Linux, cmake/macos-cross.cmake): hidapi's macOS backend and Brotli's decoder compiled
# from their sources, and nlohmann_json's headers (header only) taken from this machine without
# the rest of its include directory.

if(QVN_HIDAPI_SOURCE_DIR)
  if(NOT EXISTS "${QVN_HIDAPI_SOURCE_DIR}/src/hid.c" OR NOT EXISTS "${QVN_HIDAPI_SOURCE_DIR}/include/hidapi/hidapi.h")
    message(FATAL_ERROR "QVN_HIDAPI_SOURCE_DIR=${QVN_HIDAPI_SOURCE_DIR} holds no src/hid.c and include/hidapi/hidapi.h")
  endif()
  add_library(qvn_hidapi_from_source STATIC "${QVN_HIDAPI_SOURCE_DIR}/src/hid.c")
  # Their own code, their own warnings: not ours to mend.
  target_compile_options(qvn_hidapi_from_source PRIVATE -w)
  target_include_directories(qvn_hidapi_from_source SYSTEM PUBLIC "${QVN_HIDAPI_SOURCE_DIR}/include/hidapi")
  target_link_libraries(qvn_hidapi_from_source PUBLIC "-framework IOKit" "-framework CoreFoundation")
endif()

if(QVN_BROTLI_SOURCE_DIR)
  file(GLOB qvn_brotli_dec_sources "${QVN_BROTLI_SOURCE_DIR}/common/*.c" "${QVN_BROTLI_SOURCE_DIR}/dec/*.c")
  if(NOT qvn_brotli_dec_sources OR NOT EXISTS "${QVN_BROTLI_SOURCE_DIR}/include/brotli/decode.h")
    message(FATAL_ERROR "QVN_BROTLI_SOURCE_DIR=${QVN_BROTLI_SOURCE_DIR} holds no common/, dec/ and include/brotli/decode.h")
  endif()
  add_library(qvn_brotli_decoder_from_source STATIC ${qvn_brotli_dec_sources})
  target_compile_options(qvn_brotli_decoder_from_source PRIVATE -w)
  target_include_directories(qvn_brotli_decoder_from_source SYSTEM PUBLIC "${QVN_BROTLI_SOURCE_DIR}/include")
endif()

if(CMAKE_CROSSCOMPILING AND NOT TARGET nlohmann_json::nlohmann_json)
  find_path(QVN_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QVN_NLOHMANN_JSON_INCLUDE)
    message(FATAL_ERROR "nlohmann/json.hpp not found on this machine (Debian: nlohmann-json3-dev)")
  endif()
  # Only the nlohmann directory: the rest of /usr/include is this machine's C library.
  set(qvn_json_stage "${CMAKE_BINARY_DIR}/host-headers")
  file(MAKE_DIRECTORY "${qvn_json_stage}")
  file(CREATE_LINK "${QVN_NLOHMANN_JSON_INCLUDE}/nlohmann" "${qvn_json_stage}/nlohmann" SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${qvn_json_stage}")
  # find_package(nlohmann_json 3) in the modules then finds this target through a config file
  # of ours, with the version of the headers found.
  # The version macro sits in json.hpp in older releases, in detail/abi_macros.hpp in newer ones.
  set(qvn_json_major)
  foreach(header json.hpp detail/abi_macros.hpp)
    if(NOT qvn_json_major AND EXISTS "${QVN_NLOHMANN_JSON_INCLUDE}/nlohmann/${header}")
      file(STRINGS "${QVN_NLOHMANN_JSON_INCLUDE}/nlohmann/${header}" qvn_json_major
           REGEX "#define NLOHMANN_JSON_VERSION_MAJOR [0-9]+")
      string(REGEX REPLACE ".*VERSION_MAJOR ([0-9]+).*" "\\1" qvn_json_major "${qvn_json_major}")
    endif()
  endforeach()
  if(NOT qvn_json_major)
    message(FATAL_ERROR "cannot read nlohmann_json's version under ${QVN_NLOHMANN_JSON_INCLUDE}/nlohmann")
  endif()
  file(WRITE "${qvn_json_stage}/nlohmann_jsonConfig.cmake" "# the staged headers' target exists\n")
  file(WRITE "${qvn_json_stage}/nlohmann_jsonConfigVersion.cmake"
       "set(PACKAGE_VERSION ${qvn_json_major}.0.0)\n"
       "if(PACKAGE_FIND_VERSION_MAJOR EQUAL ${qvn_json_major})\n"
       "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
       "endif()\n")
  set(nlohmann_json_DIR "${qvn_json_stage}" CACHE PATH "" FORCE)
endif()
