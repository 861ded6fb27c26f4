/*
 * Wraps an engine's post expression in the page-side script and splits the messages that script
 * posts. The two halves share one format, so `json + '\n' + String(command)` and the split at the
 * first line feed must change together.
 */
#include "shell/invoke_script.h"

namespace qvn::shell {
namespace {

// clang-format off: the script keeps its own layout.
constexpr std::string_view kBeforePost = R"JS((() => {
  'use strict';
  const post = )JS";

// The leading semicolon closes the `const post =` statement that kBeforePost leaves open.
constexpr std::string_view kAfterPost = R"JS(;
  function invoke(command, args) {
    let message;
    try {
      // A value JSON cannot express (a function) sends no arguments, as an empty object.
      const json = JSON.stringify(args === undefined ? {} : args) ?? '{}';
      message = json + '\n' + String(command);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(message).then((reply) => {
      let envelope;
      try {
        envelope = JSON.parse(reply);
      } catch (error) {
        throw String(error);
      }
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  }
  Object.defineProperty(window, 'quorvane', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
  });
})();)JS";
// clang-format on

}  // namespace

std::string invoke_script(std::string_view post) {
  std::string script;
  script.reserve(kBeforePost.size() + post.size() + kAfterPost.size());
  script.append(kBeforePost).append(post).append(kAfterPost);
  return script;
}

// For `{"a":1}\nsave` the cut is 7, giving arguments `{"a":1}` and command `save`. Both views
// point into `message`, whose text must outlive them.
InvokeMessage parse_invoke_message(std::string_view message) {
  const size_t cut = message.find('\n');
  if (cut == std::string_view::npos) return InvokeMessage{{}, "{}"};
  return InvokeMessage{message.substr(cut + 1), message.substr(0, cut)};
}

}  // namespace qvn::shell
