// The arrival/removal queue between a source thread and the monitor: take without waiting,
// take with a bounded wait (event, timeout and closed told apart), release from either side.
#include <gtest/gtest.h>

#include <thread>

#include "hid_dpi/hotplug.h"

namespace qvn {
namespace {

using namespace std::chrono_literals;

HotplugEvent event(int n) {
  HotplugEvent e;
  e.path = "/dev/hidraw" + std::to_string(n);
  return e;
}

TEST(HotplugChannel, TakesInArrivalOrderAndTellsTimeoutFromClosed) {
  HotplugChannel channel;
  EXPECT_FALSE(channel.try_take());
  EXPECT_EQ(channel.take_wait(0ms).status, TakeStatus::Timeout);

  ASSERT_TRUE(channel.push(event(1)));
  ASSERT_TRUE(channel.push(event(2)));
  ASSERT_TRUE(channel.push(event(3)));
  EXPECT_EQ(channel.try_take()->path, "/dev/hidraw1");
  channel.close();
  // What was queued before the close is still delivered, then the queue reads as closed.
  TakeResult taken = channel.take_wait(10s);
  ASSERT_EQ(taken.status, TakeStatus::Event);
  EXPECT_EQ(taken.event->path, "/dev/hidraw2");
  EXPECT_EQ(channel.try_take()->path, "/dev/hidraw3");
  EXPECT_FALSE(channel.try_take());
  EXPECT_EQ(channel.take_wait(10s).status, TakeStatus::Closed);  // at once, not after 10 s
}

TEST(HotplugChannel, EventsFromAnotherThreadWakeTheWaiter) {
  auto channel = std::make_shared<HotplugChannel>();
  std::thread source([channel] {
    for (int i = 0; i < 100; ++i) channel->push(event(i));
    channel->close();
  });
  int next = 0;
  for (;;) {
    TakeResult taken = channel->take_wait(10s);
    if (taken.status == TakeStatus::Closed) break;
    ASSERT_EQ(taken.status, TakeStatus::Event);
    EXPECT_EQ(taken.event->path, "/dev/hidraw" + std::to_string(next++));
  }
  EXPECT_EQ(next, 100);
  source.join();
}

TEST(HotplugChannel, SourceStopsFeedingOnceTheReceiverIsGone) {
  auto channel = std::make_shared<HotplugChannel>();
  std::atomic<int> pushed{0};
  std::thread source([channel, &pushed] {
    // Keeps its own share: the receiver may go first without pulling the queue from under it.
    while (channel->push(event(pushed))) ++pushed;
  });
  {
    HotplugReceiver receiver(channel);
    while (pushed < 10) std::this_thread::yield();
    EXPECT_TRUE(receiver.try_take());
  }  // releasing the receiving end ends the source
  source.join();
  EXPECT_TRUE(channel->released());
  EXPECT_FALSE(channel->try_take());  // released events are dropped
}

// The input-monitoring grant wakes a waiting monitor at once (not after its wait), is said once
// and through the receiver, and is dropped once the receiver has gone.
TEST(HotplugChannel, AccessGrantWakesTheWaiterOnce) {
  auto channel = std::make_shared<HotplugChannel>();
  HotplugReceiver receiver(channel);
  EXPECT_FALSE(receiver.take_access_granted());
  std::thread source([channel] { channel->mark_access_granted(); });
  EXPECT_EQ(receiver.take_wait(600s).status, TakeStatus::Timeout);
  source.join();
  EXPECT_TRUE(receiver.take_access_granted());
  EXPECT_FALSE(receiver.take_access_granted());
  EXPECT_FALSE(receiver.take_missed()) << "a grant is not a loss of events";

  receiver.release();
  channel->mark_access_granted();
  EXPECT_FALSE(channel->take_access_granted());
}

TEST(HotplugReceiver, AfterReleaseItReadsAsClosed) {
  auto channel = std::make_shared<HotplugChannel>();
  HotplugReceiver receiver(channel);
  channel->push(event(1));
  receiver.release();
  EXPECT_FALSE(receiver.try_take());
  EXPECT_EQ(receiver.take_wait(10s).status, TakeStatus::Closed);
  EXPECT_FALSE(channel->push(event(2)));
}

}  // namespace
}  // namespace qvn
