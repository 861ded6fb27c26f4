// Words for the user about the platform's input access: why no mouse is read, why a node named
// on the command line did not open, and what an access reason of the bridge means (see
// qvn_bridge_input_access_reason). Each platform's bridge folder implements them.
#pragma once

#include <stdint.h>

#include <string>

namespace qvn::bridge {

// One line, without a newline: why no mouse can be read at device level now, and the way out;
// empty when one can, or when the platform cannot tell (macOS with the access granted).
std::string why_no_mouse_is_read();

// Why `path`, named by the user, could not be opened; `error` is the errno of the attempt.
std::string why_node_did_not_open(const std::string &path, int error);

// The line for an access reason of the bridge (QVN_ACCESS_*), or empty for none.
std::string access_reason_text(int32_t reason);

}  // namespace qvn::bridge
