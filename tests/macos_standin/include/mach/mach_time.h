// Apple's header name, answered by the stand-in platform (test builds only).
#pragma once

#include "macos_standin/platform_api.h"
