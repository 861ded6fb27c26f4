// A FIFO queue of small records over one contiguous buffer. Used by the capture engine for its
// motion points and rate samples; general enough for any producer that needs a bounded queue.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace qvn {

// A FIFO queue over one contiguous buffer that really holds its reserved room (std::deque
// allocates in fixed blocks and ignores reserve). Grows by doubling when full; push_bounded
// instead overwrites the oldest element once the queue holds `limit` elements, so a capped
// queue never allocates past its cap. Meant for small trivially copyable records.
template <class T>
class RingQueue {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  RingQueue() = default;
  RingQueue(const RingQueue &other) { copy_from(other); }
  RingQueue(RingQueue &&other) noexcept { take(other); }
  RingQueue &operator=(const RingQueue &other) {
    if (this != &other) {
      RingQueue copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  RingQueue &operator=(RingQueue &&other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~RingQueue() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }

  // Element i counted from the oldest.
  const T &operator[](size_t i) const { return data_[wrap(head_ + i)]; }
  T &operator[](size_t i) { return data_[wrap(head_ + i)]; }
  const T &front() const { return data_[head_]; }
  const T &back() const { return (*this)[size_ - 1]; }

  // Makes room for at least n elements without further allocation.
  void reserve(size_t n) {
    if (n > capacity_) regrow(n);
  }

  void push_back(const T &value) {
    if (size_ == capacity_) regrow(capacity_ == 0 ? 1 : capacity_ * 2);
    data_[wrap(head_ + size_)] = value;
    ++size_;
  }

  // Appends; when the queue already holds `limit` elements the oldest one is dropped.
  void push_bounded(const T &value, size_t limit) {
    if (limit == 0) return;
    if (size_ >= limit) {
      pop_front();
    } else if (size_ == capacity_) {
      size_t grown = capacity_ == 0 ? 1 : capacity_ * 2;
      regrow(grown < limit ? grown : limit);
    }
    data_[wrap(head_ + size_)] = value;
    ++size_;
  }

  void pop_front() {
    head_ = wrap(head_ + 1);
    --size_;
  }

  // Empties the queue and keeps its storage.
  void clear() {
    head_ = 0;
    size_ = 0;
  }

  // Copies the elements, oldest first, to `out` (room for size() elements).
  void copy_to(T *out) const {
    size_t first = first_run();
    std::copy_n(data_ + head_, first, out);
    std::copy_n(data_, size_ - first, out + first);
  }

  // Appends the elements, oldest first, to the end of `out`.
  template <class Vector>
  void append_to(Vector &out) const {
    size_t first = first_run();
    out.insert(out.end(), data_ + head_, data_ + head_ + first);
    out.insert(out.end(), data_, data_ + (size_ - first));
  }

 private:
  size_t wrap(size_t i) const { return i >= capacity_ ? i - capacity_ : i; }
  // How many elements lie between head_ and the end of the buffer.
  size_t first_run() const { return capacity_ - head_ < size_ ? capacity_ - head_ : size_; }

  void regrow(size_t n) {
    T *grown = std::allocator<T>().allocate(n);
    if (size_ > 0) copy_to(grown);
    if (data_ != nullptr) std::allocator<T>().deallocate(data_, capacity_);
    data_ = grown;
    capacity_ = n;
    head_ = 0;
  }
  void release() {
    if (data_ != nullptr) std::allocator<T>().deallocate(data_, capacity_);
    data_ = nullptr;
    capacity_ = head_ = size_ = 0;
  }
  void take(RingQueue &other) {
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    head_ = std::exchange(other.head_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  void copy_from(const RingQueue &other) {
    if (other.size_ == 0) return;
    regrow(other.size_);
    other.copy_to(data_);
    size_ = other.size_;
  }

  T *data_ = nullptr;
  size_t capacity_ = 0;
  size_t head_ = 0;  // index of the oldest element
  size_t size_ = 0;
};

}  // namespace qvn
