// A small streaming JSON writer for records whose keys are known when the code is written:
// keys and punctuation are copied as literals, numbers are formatted with std::to_chars into a
// stack chunk that is flushed to one std::string (doubles through shortest_double_chars where
// the C++ library lacks the overload). Every write makes its own room in the chunk, so callers
// write as much as they like. Literal keys are written as given; only `string` escapes.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/hex.h"
#include "common/shortest_double.h"

namespace qvn {

class JsonWriter {
 public:
  explicit JsonWriter(std::string &out) : out_(out) {}
  JsonWriter(const JsonWriter &) = delete;
  JsonWriter &operator=(const JsonWriter &) = delete;
  ~JsonWriter() { flush(); }

  void flush() {
    out_.append(chunk_, static_cast<size_t>(p_ - chunk_));
    p_ = chunk_;
  }

  template <size_t N>
  void lit(const char (&text)[N]) {
    static_assert(N - 1 <= kChunk, "a literal longer than the chunk");
    reserve(N - 1);
    std::memcpy(p_, text, N - 1);
    p_ += N - 1;
  }
  // A JSON string with its quotes, escaped, of any length (flushes as it goes).
  void string(std::string_view s) {
    reserve(1);
    *p_++ = '"';
    for (char ch : s) {
      reserve(6);
      auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        *p_++ = '\\';
        *p_++ = ch;
      } else if (c < 0x20) {
        lit("\\u00");
        *p_++ = kHexDigits[c >> 4];
        *p_++ = kHexDigits[c & 15];
      } else {
        *p_++ = ch;
      }
    }
    reserve(1);
    *p_++ = '"';
  }
  void i64(int64_t v) {
    reserve(kMaxInteger);
    p_ = std::to_chars(p_, end_, v).ptr;
  }
  void u64(uint64_t v) {
    reserve(kMaxInteger);
    p_ = std::to_chars(p_, end_, v).ptr;
  }
  void boolean(bool v) {
    if (v) {
      lit("true");
    } else {
      lit("false");
    }
  }
  // Shortest text that reads back as the same double. A whole number keeps a ".0" (1.0, not 1),
  // as JavaScript readers and serde-style writers agree on; exponents are written as
  // std::to_chars gives them (1e+21). Infinities and NaN have no JSON form: null.
  void number(double v) {
    if (!std::isfinite(v)) {
      lit("null");
      return;
    }
    reserve(kShortestDoubleMax + 2);  // and ".0"
    char *start = p_;
#if QVN_SHORTEST_DOUBLE_FALLBACK
    p_ = shortest_double_chars(p_, v);
#else
    p_ = std::to_chars(p_, end_, v).ptr;
#endif
    if (std::string_view(start, static_cast<size_t>(p_ - start)).find_first_of(".e") ==
        std::string_view::npos) {
      lit(".0");
    }
  }

 private:
  static constexpr size_t kChunk = 16384;
  static constexpr size_t kMaxInteger = 20;  // "-9223372036854775808", "18446744073709551615"

  // Flushes the chunk unless `n` more bytes fit.
  void reserve(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) flush();
  }

  std::string &out_;
  char chunk_[kChunk];
  char *p_ = chunk_;
  char *const end_ = chunk_ + kChunk;
};

}  // namespace qvn
