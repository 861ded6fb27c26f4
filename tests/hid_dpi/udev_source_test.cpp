// The udev source's loop against a stand-in socket made of pipes: a pipe's write end whose
// reader is gone polls as POLLERR, the way a netlink socket does after a receive-buffer
// overrun; a fresh pipe after reopening carries one byte per event.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/linux/hotplug.h"

namespace qvn {
namespace {

using namespace std::chrono_literals;

class PipeEvents : public UdevEvents {
 public:
  // `failed_reopens`: how many fresh starts fail before one succeeds.
  explicit PipeEvents(int failed_reopens) : failed_reopens_(failed_reopens) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    ::close(fds[0]);
    fd_ = fds[1];  // no reader: POLLERR
  }
  ~PipeEvents() override {
    if (fd_ >= 0) ::close(fd_);
    if (writer_ >= 0) ::close(writer_);
  }

  int fd() const override { return fd_; }

  std::optional<HotplugEvent> receive() override {
    char byte = 0;
    if (::read(fd_, &byte, 1) != 1) return std::nullopt;
    return HotplugEvent{HotplugKind::Arrived, std::string("/dev/hidraw") + byte, {}, {}, {}, {}};
  }

  bool reopen() override {
    ++reopens;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (failed_reopens_-- > 0) return false;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK) != 0) return false;
    fd_ = fds[0];
    writer_.store(fds[1]);
    return true;
  }

  // The test's side: an event on the fresh socket.
  void send(char name) {
    const int w = writer_.load();
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, &name, 1), 1);
  }
  int writer() const { return writer_.load(); }

  std::atomic<int> reopens{0};

 private:
  int failed_reopens_;
  int fd_ = -1;
  std::atomic<int> writer_{-1};
};

// Takes from the channel until `pred` holds for a result, up to a generous deadline.
template <class Pred>
bool eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
  }
  return false;
}

TEST(UdevSource, RecoversFromASocketErrorAndAsksForARescan) {
  struct {
    const char *name;
    int failed_reopens;
  } cases[] = {{"overrun", 0}, {"fresh socket refused at first", 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    HotplugChannel channel;
    PipeEvents events(c.failed_reopens);
    std::thread source([&] { run_udev_source(channel, events); });

    // The loss is reported once the source listens again, and the queue stays open.
    bool missed = false;
    EXPECT_TRUE(eventually([&] {
      const TakeResult r = channel.take_wait(50ms);
      EXPECT_NE(r.status, TakeStatus::Closed);
      if (r.status == TakeStatus::Closed) return true;
      missed = missed || channel.take_missed();
      return missed;
    }));
    EXPECT_TRUE(missed);
    EXPECT_GE(events.writer(), 0);
    EXPECT_EQ(events.reopens.load(), c.failed_reopens + 1);

    // Events on the new socket come through.
    if (events.writer() >= 0) events.send('7');
    std::optional<HotplugEvent> got;
    EXPECT_TRUE(eventually([&] {
      const TakeResult r = channel.take_wait(50ms);
      if (r.status == TakeStatus::Event) got = r.event;
      return got.has_value() || r.status == TakeStatus::Closed;
    }));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->path, "/dev/hidraw7");
    EXPECT_FALSE(channel.take_missed()) << "the loss is reported once";

    channel.release();
    source.join();
  }
}

}  // namespace
}  // namespace qvn
