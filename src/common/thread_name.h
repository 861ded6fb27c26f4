// Names the calling thread, for debuggers and `ps -L`. The two systems differ: macOS names only
// the calling thread and keeps up to 63 characters; Linux takes a thread handle and refuses
// names longer than 15 characters, so there the longest prefix that fits is used.
#pragma once

#include <pthread.h>

#include <cstring>

namespace qvn {

inline void name_this_thread(const char *name) {
#ifdef __APPLE__
  pthread_setname_np(name);
#else
  char fitted[16];
  std::strncpy(fitted, name, sizeof fitted - 1);
  fitted[sizeof fitted - 1] = '\0';
  pthread_setname_np(pthread_self(), fitted);
#endif
}

}  // namespace qvn
