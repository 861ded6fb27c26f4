// The bridge's POSIX calls on the real system (see platform.h).
#include "platform/macos/platform.h"

namespace qvn::bridge::macos::os {

int nanosleep(const timespec *request, timespec *remaining) {
  return ::nanosleep(request, remaining);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument) {
  return ::pthread_create(thread, attributes, start, argument);
}

int pthread_detach(pthread_t thread) { return ::pthread_detach(thread); }

}  // namespace qvn::bridge::macos::os
