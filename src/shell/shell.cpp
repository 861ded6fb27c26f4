/*
 * Settles a command's reply at most once and builds the JSON error texts. A non-empty sink_ means
 * still unanswered; answering or moving away empties it, and destruction rejects whatever is left.
 */
#include "shell/shell.h"

#include "common/json_writer.h"
#include "common/utf8.h"

namespace qvn::shell {

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder::~Responder() {
  // Never leave the page's promise pending.
  if (sink_) reject(json_string("command produced no response"));
}

// A moved-from std::function has unspecified content, so the exchange empties it explicitly;
// otherwise the source's destructor could reject too.
Responder::Responder(Responder &&other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Responder &Responder::operator=(Responder &&other) noexcept {
  if (this != &other) {
    // The request held so far is about to lose its sink, so it is rejected first.
    if (sink_) reject(json_string("command produced no response"));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

void Responder::resolve(std::string json) {
  if (!sink_) return;
  // Emptied before the call, so a nested resolve or reject finds it answered.
  Sink sink = std::exchange(sink_, nullptr);
  sink(true, std::move(json));
}

void Responder::reject(std::string json) {
  if (!sink_) return;
  Sink sink = std::exchange(sink_, nullptr);
  sink(false, std::move(json));
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string json_string(std::string_view text) {
  // Invalid UTF-8 (a system message in an odd locale) is replaced rather than refused.
  std::string out;
  {
    JsonWriter w(out);
    w.string(utf8_lossy(text));
  }
  return out;
}

}  // namespace qvn::shell
