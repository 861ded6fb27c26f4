// The Linux bridge's start with no X server to reach: pointer capture is denied (no mouse node
// is readable here), and report counting from the mice's nodes, which needs no X server, runs
// all the same. The capture call then keeps running, as the nodes may deliver buttons and
// wheels into its context.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/capture.h"

namespace {

void ignore_event(void *, const NativeMouseEvent *) {}

bool thread_named(const std::string &name) {
  std::error_code ec;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return true;
  }
  return false;
}

TEST(BridgeStart, CountsReportsWithoutAnXServer) {
  // A display number no server listens on: the connection fails at once.
  ASSERT_EQ(setenv("DISPLAY", ":32765", 1), 0);
  static int user_data = 0;
  std::thread([] { qvn_mac_run_mouse_capture(&user_data, ignore_event); }).detach();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (qvn_mac_input_access_status() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(qvn_mac_input_access_status(), 2);
  bool counting = false;
  while (!(counting = thread_named("report-counting")) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(counting) << "no report-counting thread";
  EXPECT_EQ(qvn_mac_mouse_report_count(), 0u) << "no mouse on this machine";
}

}  // namespace
