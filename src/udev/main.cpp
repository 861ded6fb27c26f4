// quorvane-hidraw-check SYSPATH: run by the shipped udev rule (IMPORT{program}) for each hidraw
// node; prints QUORVANE_MOUSE_ONLY=1 when the node is a mouse and nothing else. On a refused
// path or an unreadable descriptor it prints no property and exits 1, so the node is not
// granted.
#include <cstdio>
#include <string>

#include "udev/hidraw_check.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: quorvane-hidraw-check /sys/devices/.../hidraw/hidrawN\n", stderr);
    return 2;
  }
  const auto line = qvn::udev::mouse_only_line(argv[1]);
  if (!line) {
    std::fprintf(stderr, "quorvane-hidraw-check: %s: %s\n", argv[1], line.error().c_str());
    return 1;
  }
  std::printf("%s\n", line.value().c_str());
  return 0;
}
