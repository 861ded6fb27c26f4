// Apple's header name, answered by the stand-in platform (test builds only).
#pragma once

#include "macos_standin/platform_api.h"

// The device property keys' spelled-out values, as IOHIDDeviceKeys.h and IOHIDKeys.h define them.
#define kIOHIDProductKey "Product"
#define kIOHIDLocationIDKey "LocationID"
#define kIOHIDReportDescriptorKey "ReportDescriptor"
#define kIOHIDMaxInputReportSizeKey "MaxInputReportSize"
#define kIOHIDMaxReportBufferCountKey "MaxReportBufferCount"
#define kIOHIDReportBufferEntrySizeKey "ReportBufferEntrySize"
