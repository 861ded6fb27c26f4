// The page's command channel, one for every web engine that offers a script message handler
// with reply (WebKitGTK, WKWebView): the invoke script the page calls, built around the engine's
// own way to post a message; the message it posts; and the reply envelope it unpacks.
#pragma once

#include <string>
#include <string_view>

namespace qvn::shell {

// The message handler's name: window.webkit.messageHandlers.quorvane.
inline constexpr const char *kInvokeHandlerName = "quorvane";

// The invoke script, installed at document start before any page script:
// window.quorvane.invoke(command, args) posts one invoke message and settles with the reply
// envelope {ok, value | error}: resolved with the command's JSON result, rejected with its JSON
// error value. `post` is a JavaScript expression, evaluated once as the script starts, whose
// value is a function that takes the message text and returns a promise of the reply text.
std::string invoke_script(std::string_view post);

// The message is one string, "<args as JSON text>\n<command>", posted once per display frame: a
// string crosses from the web process with less work than an object, which both sides copy
// property by property. JSON text never holds a raw line feed, so the first one ends the
// arguments whatever the command's name holds.
struct InvokeMessage {
  std::string_view command;
  std::string_view args_json;
};

// Anything without a line feed names no command: the empty command with "{}" as arguments, which
// no dispatcher handles.
InvokeMessage parse_invoke_message(std::string_view message);

// The reply text for one answered command; `json` is one complete JSON text. Built around the
// answer in place: a snapshot's text is written with room to spare, so once per display frame
// this costs no allocation.
inline std::string invoke_reply_envelope(bool ok, std::string json) {
  json.insert(0, ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":");
  json += '}';
  return json;
}

}  // namespace qvn::shell
