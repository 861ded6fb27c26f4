// The shell on GTK 3 and WebKitGTK 4.1. Callers see only the Shell interface; GTK and WebKit
// headers stay inside this directory.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace qvn::shell {

std::unique_ptr<Shell> make_gtk_shell();

}  // namespace qvn::shell
