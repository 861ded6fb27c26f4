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
#include <optional>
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
  // A JSON string with its quotes, escaped, of any length (flushes as it goes). Besides what
  // JSON requires, DEL and the C1 controls (U+0080 to U+009F, as UTF-8) are escaped too: a
  // device's name is outside text, and a terminal that shows the line acts on them.
  void string(std::string_view s) {
    reserve(1);
    *p_++ = '"';
    for (size_t i = 0; i < s.size(); ++i) {
      reserve(6);
      const auto c = static_cast<unsigned char>(s[i]);
      const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
      if (c == '"' || c == '\\') {
        *p_++ = '\\';
        *p_++ = s[i];
      } else if (c < 0x20 || c == 0x7f) {
        escape_code(c);
      } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
        escape_code(next);
        ++i;
      } else {
        *p_++ = s[i];
      }
    }
    reserve(1);
    *p_++ = '"';
  }
  // JSON already written (by another writer): copied as it is.
  void raw(std::string_view json) {
    flush();
    out_.append(json);
  }
  void null() { lit("null"); }
  // A number, or null for none.
  template <class T>
  void number_or_null(const std::optional<T> &v) {
    if (v) {
      number(static_cast<double>(*v));
    } else {
      null();
    }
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

  // \u00XX for a code point below U+0100 (room for it reserved by the caller).
  void escape_code(unsigned char code) {
    lit("\\u00");
    *p_++ = kHexDigits[code >> 4];
    *p_++ = kHexDigits[code & 15];
  }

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
