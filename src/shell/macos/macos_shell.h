// The shell on macOS: AppKit and WKWebView. Callers see only the Shell interface; AppKit and
// WebKit headers stay inside this directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace qvn::shell {

// `page_scripts` go into our page's top frame after the shell's own, at document end.
std::unique_ptr<Shell> make_macos_shell(std::vector<std::string> page_scripts = {});

}  // namespace qvn::shell
