// The one-line summary of a snapshot that `watch` prints every 100 ms.
#pragma once

#include <string>

#include "engine/snapshot.h"

namespace qvn::cli {

// "rate 998 Hz | polling 1000 Hz | stability 99.8% | active | DPI 1600 connected |
//  buttons L 3/3 M 0/0 R* 2/1 X1 0/0 X2 0/0 | wheel 2 (+3 -1) side 0 (+0 -0) |
//  position 640,380 max 900,500 | counts 5310,-2240 | permission granted" on one line; a held
// button is marked *. Without a display the last field reads "no display".
std::string format_status_line(const CaptureSnapshot &snapshot);

}  // namespace qvn::cli
