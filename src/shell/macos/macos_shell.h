// The shell on macOS: AppKit and WKWebView. Callers see only the Shell interface; AppKit and
// WebKit headers stay inside this directory.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace qvn::shell {

std::unique_ptr<Shell> make_macos_shell();

}  // namespace qvn::shell
