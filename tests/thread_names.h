// The names of this process's threads as the system keeps them: Linux lists them under
// /proc/self/task; macOS has no /proc, so its threads are asked for through mach and each
// thread's name through pthread_getname_np.
#pragma once

#include <string>
#include <vector>

#ifdef __APPLE__
#include <mach/mach.h>
#include <pthread.h>
#else
#include <dirent.h>

#include <fstream>
#endif

namespace qvn::testing {

inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
#ifdef __APPLE__
  thread_act_array_t threads = nullptr;
  mach_msg_type_number_t count = 0;
  if (task_threads(mach_task_self(), &threads, &count) != KERN_SUCCESS) return names;
  for (mach_msg_type_number_t i = 0; i < count; ++i) {
    char name[64] = {};
    pthread_t thread = pthread_from_mach_thread_np(threads[i]);
    if (thread != nullptr && pthread_getname_np(thread, name, sizeof name) == 0) {
      names.emplace_back(name);
    }
    mach_port_deallocate(mach_task_self(), threads[i]);
  }
  vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(threads),
                count * sizeof(thread_act_t));
#else
  if (DIR *dir = opendir("/proc/self/task")) {
    while (dirent *e = readdir(dir)) {
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name)) names.push_back(name);
    }
    closedir(dir);
  }
#endif
  return names;
}

}  // namespace qvn::testing
