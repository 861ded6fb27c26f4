// The invoke script: the shell's command channel as the page sees it, the same in every web
// engine that offers a script message handler with reply (WebKitGTK, WKWebView), installed
// before any page script, and the reply envelope it unpacks.
#pragma once

#include <string>

namespace qvn::shell {

// The message handler's name: window.webkit.messageHandlers.quorvane.
inline constexpr const char *kInvokeHandlerName = "quorvane";

// window.quorvane.invoke(command, args) posts {command, args as JSON text} and settles with the
// reply envelope {ok, value | error}: resolved with the command's JSON result, rejected with
// its JSON error value.
inline constexpr const char *kInvokeScript = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.quorvane;
  function invoke(command, args) {
    let message;
    try {
      message = { command: String(command), args: JSON.stringify(args === undefined ? {} : args) };
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(message).then((reply) => {
      const envelope = JSON.parse(reply);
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

// The reply text for one answered command; `json` is one complete JSON text. Built around the
// answer in place: a snapshot's text is written with room to spare, so once per display frame
// this costs no allocation.
inline std::string invoke_reply_envelope(bool ok, std::string json) {
  json.insert(0, ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":");
  json += '}';
  return json;
}

}  // namespace qvn::shell
