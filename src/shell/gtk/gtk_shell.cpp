// GTK 3 + WebKitGTK 4.1 shell. Everything here runs on the main thread: GTK delivers window
// signals, asset requests and script messages from its main loop, so the setup hook, every
// command and every window-event handler run one at a time.
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"
#include "shell/asset_reply.h"
#include "shell/invoke_script.h"
#include "shell/reload_backoff.h"
#include "shell/web_policy.h"

namespace qvn::shell {
namespace {

// The message handler (kInvokeHandlerName) lives in a script world of its own. WebKit tells the
// message's receiver nothing about the frame or origin that sent it, so the world is the gate: no
// page script runs in it, only kRelayScript, which WebKit injects into the top frame of our own
// origins alone. Frames of any other origin, data: and about:blank documents and foreign pages
// never hold a way to post to the handler.
constexpr const char *kRelayWorld = "quorvane-bridge";

// Events that carry calls and replies between the page's world and the relay world. Only
// strings cross: each world reads them without copying objects between worlds.
//   call:  "<id> <invoke message>"
//   reply: "<id> <reply envelope {ok, value | error} as JSON text>"
#define QVN_CALL_EVENT "quorvane-bridge-call"
#define QVN_REPLY_EVENT "quorvane-bridge-reply"

// clang-format off: the scripts keep their own layout.
// The invoke script's post function in the page's world, which holds no message handler: it
// hands each message to the relay world as a call event and settles with the reply event of
// the same id.
constexpr const char *kPagePost = R"JS((() => {
  const pending = new Map();
  let nextId = 0;
  document.addEventListener(')JS" QVN_REPLY_EVENT R"JS(', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const cut = detail.indexOf(' ');
    const id = Number(detail.slice(0, cut));
    const settle = pending.get(id);
    if (settle === undefined) return;
    pending.delete(id);
    settle(detail.slice(cut + 1));
  });
  return (message) => new Promise((resolve) => {
    const id = nextId++;
    pending.set(id, resolve);
    document.dispatchEvent(new CustomEvent(')JS" QVN_CALL_EVENT
                                  R"JS(', { detail: id + ' ' + message }));
  });
})())JS";

// Installed in kRelayWorld at document start, in our page only: posts each call's message to
// the message handler as it came and hands the reply back to the page's world.
constexpr const char *kRelayScript = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.quorvane;
  const doc = document;
  doc.addEventListener(')JS" QVN_CALL_EVENT R"JS(', (event) => {
    const call = event.detail;
    if (typeof call !== 'string') return;
    const cut = call.indexOf(' ');
    const id = call.slice(0, cut);
    const reply = (envelope) =>
      doc.dispatchEvent(new CustomEvent(')JS" QVN_REPLY_EVENT
                                     R"JS(', { detail: id + ' ' + envelope }));
    handler.postMessage(call.slice(cut + 1))
      .then(reply, (error) => reply(JSON.stringify({ ok: false, error: String(error) })));
  });
})();)JS";
// clang-format on

#undef QVN_CALL_EVENT
#undef QVN_REPLY_EVENT

class GtkShell;

class GtkAppWindow final : public Window {
 public:
  GtkAppWindow(GtkShell &shell, const WindowConfig &config) : shell_(shell), label_(config.label) {}

  const std::string &label() const override { return label_; }

  Result<std::pair<int32_t, int32_t>> inner_position() const override {
    if (!web_view_ || !gtk_widget_get_realized(web_view_))
      return make_error("window is not realized");
    GdkWindow *gdk_window = gtk_widget_get_window(web_view_);
    if (!gdk_window) return make_error("window has no native surface");
    // The origin is a round trip to the X server, asked for with every snapshot, once per
    // display frame. It changes only when the window moves or the view is laid out again, and
    // GTK reports both (a window manager that moves a framed window sends the window a
    // configure event, as ICCCM asks): until then the last answer stands, though never longer
    // than kOriginMaxAgeUs, in case a window manager does not.
    const gint64 now = g_get_monotonic_time();
    if (!origin_known_ || now - origin_time_ > kOriginMaxAgeUs) {
      gdk_window_get_origin(gdk_window, &origin_x_, &origin_y_);
      origin_known_ = true;
      origin_time_ = now;
    }
    int x = origin_x_, y = origin_y_;
    if (!gtk_widget_get_has_window(web_view_)) {
      // A windowless widget draws into its parent's surface at its allocation.
      GtkAllocation allocation;
      gtk_widget_get_allocation(web_view_, &allocation);
      x += allocation.x;
      y += allocation.y;
    }
    const int scale = gtk_widget_get_scale_factor(web_view_);
    return std::pair<int32_t, int32_t>{x * scale, y * scale};
  }

  Result<double> scale_factor() const override {
    if (!window_) return make_error("window is closed");
    return static_cast<double>(gtk_widget_get_scale_factor(window_));
  }

  void on_window_event(WindowEventHandler handler) override {
    handlers_.push_back(std::move(handler));
  }

  Result<void> create(const AppContext &context, const WindowConfig &config);

 private:
  bool emit(WindowEventKind kind) {
    bool veto = false;
    // A handler may add handlers; iterate by index over a stable snapshot of the count.
    const size_t n = handlers_.size();
    for (size_t i = 0; i < n; ++i) veto = handlers_[i](WindowEvent{kind}) || veto;
    return veto;
  }

  static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer self) {
    return static_cast<GtkAppWindow *>(self)->emit(WindowEventKind::CloseRequested) ? TRUE : FALSE;
  }
  static void on_destroy(GtkWidget *, gpointer data);
  static gboolean on_configure(GtkWidget *, GdkEventConfigure *event, gpointer data) {
    auto *self = static_cast<GtkAppWindow *>(data);
    self->origin_known_ = false;
    if (event->width != self->last_width_ || event->height != self->last_height_) {
      self->last_width_ = event->width;
      self->last_height_ = event->height;
      self->emit(WindowEventKind::Resized);
    }
    if (event->x != self->last_x_ || event->y != self->last_y_) {
      self->last_x_ = event->x;
      self->last_y_ = event->y;
      self->emit(WindowEventKind::Moved);
    }
    return FALSE;
  }
  static void on_view_placed(GtkWidget *, gpointer self) {
    static_cast<GtkAppWindow *>(self)->origin_known_ = false;
  }
  static void on_view_allocated(GtkWidget *view, GdkRectangle *, gpointer self) {
    on_view_placed(view, self);
  }
  static gboolean on_focus_in(GtkWidget *, GdkEvent *, gpointer self) {
    static_cast<GtkAppWindow *>(self)->emit(WindowEventKind::Focused);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget *, GdkEvent *, gpointer self) {
    static_cast<GtkAppWindow *>(self)->emit(WindowEventKind::Unfocused);
    return FALSE;
  }
  static void on_scale_factor(GObject *, GParamSpec *, gpointer self) {
    static_cast<GtkAppWindow *>(self)->emit(WindowEventKind::ScaleFactorChanged);
  }
  static gboolean on_context_menu(WebKitWebView *, WebKitContextMenu *, GdkEvent *,
                                  WebKitHitTestResult *, gpointer) {
    return TRUE;  // never WebKit's own menu (Back, Reload, Inspect): the page offers none
  }
  static gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget *on_create(WebKitWebView *, WebKitNavigationAction *, gpointer) {
    return nullptr;  // no second view, whatever asked for it
  }
  // The capture state lives in this process and goes on; the page only needs to come back, after
  // the backoff's wait, so that a page that ends its process on every load does not spin.
  static void on_web_process_terminated(WebKitWebView *, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto *self = static_cast<GtkAppWindow *>(data);
    if (self->reload_source_ != 0) return;  // a reload is already waiting
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED: self->reload_why_ = "crashed"; break;
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        self->reload_why_ = "exceeded its memory limit";
        break;
      default: self->reload_why_ = "ended"; break;
    }
    self->reload_wait_ = self->reload_backoff_.wait_after_end(ReloadBackoff::Clock::now());
    self->reload_source_ =
        g_timeout_add(static_cast<guint>(self->reload_wait_.count()), reload_page, self);
  }
  static gboolean reload_page(gpointer data) {
    auto *self = static_cast<GtkAppWindow *>(data);
    self->reload_source_ = 0;
    if (self->web_view_) {
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(self->web_view_), self->page_uri_.c_str());
      log_line(page_reload_notice(self->reload_why_, self->reload_wait_));
    }
    return G_SOURCE_REMOVE;
  }
  static gboolean on_script_message(WebKitUserContentManager *, JSCValue *message,
                                    WebKitScriptMessageReply *reply, gpointer data);

  GtkShell &shell_;
  std::string label_;
  std::string page_uri_;
  ReloadBackoff reload_backoff_;
  guint reload_source_ = 0;  // the reload waiting for its time, or 0
  std::chrono::milliseconds reload_wait_{0};
  const char *reload_why_ = "ended";
  PageOrigins origins_;
  GtkWidget *window_ = nullptr;
  GtkWidget *web_view_ = nullptr;
  std::vector<WindowEventHandler> handlers_;
  int last_width_ = -1, last_height_ = -1, last_x_ = INT32_MIN, last_y_ = INT32_MIN;
  // The view's surface origin on the screen, as last asked of the X server (inner_position).
  static constexpr gint64 kOriginMaxAgeUs = 500000;
  mutable bool origin_known_ = false;
  mutable int origin_x_ = 0, origin_y_ = 0;
  mutable gint64 origin_time_ = 0;
};

class GtkShell final : public ShellCore<GtkAppWindow> {
 public:
  using ShellCore::ShellCore;
  RunOutcome run(const AppContext &context) override;

  void window_destroyed() {
    if (--open_windows_ == 0) gtk_main_quit();
  }

 private:
  static void serve_asset(WebKitURISchemeRequest *request, gpointer);
};

void GtkAppWindow::on_destroy(GtkWidget *, gpointer data) {
  auto *self = static_cast<GtkAppWindow *>(data);
  self->emit(WindowEventKind::Destroyed);
  if (self->reload_source_ != 0) g_source_remove(self->reload_source_);
  self->reload_source_ = 0;
  self->window_ = nullptr;
  self->web_view_ = nullptr;
  self->handlers_.clear();  // drops the references the handlers hold
  self->shell_.window_destroyed();
}

gboolean GtkAppWindow::on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  const PageOrigins &origins = static_cast<GtkAppWindow *>(data)->origins_;
  bool allowed = false;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Links, scripts, history, form posts and dropped URIs alike; WebKit names no frame here,
      // so subframes get the main frame's rule.
      WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      allowed = uri && may_navigate_main_frame(uri, origins);
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A response that would become a download rather than a document is refused too.
      auto *response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char *uri = webkit_uri_response_get_uri(
          webkit_response_policy_decision_get_response(response_decision));
      allowed = uri && may_navigate_main_frame(uri, origins) &&
                webkit_response_policy_decision_is_mime_type_supported(response_decision);
      break;
    }
    default: return FALSE;
  }
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean GtkAppWindow::on_script_message(WebKitUserContentManager *, JSCValue *message,
                                         WebKitScriptMessageReply *reply, gpointer data) {
  auto *self = static_cast<GtkAppWindow *>(data);
  webkit_script_message_reply_ref(reply);
  JSCContext *js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  Responder responder([reply, js](bool ok, std::string json) {
    const std::string envelope = invoke_reply_envelope(ok, std::move(json));
    JSCValue *value = jsc_value_new_string(js, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(js);
    webkit_script_message_reply_unref(reply);
  });
  // Only our top-frame relay reaches the handler; the view's URI guards the moment a
  // navigation away from our page is committing.
  const char *view_uri =
      self->web_view_ ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(self->web_view_)) : nullptr;
  if (!self->window_) {
    responder.reject(json_string("window is closed"));
  } else if (!may_answer_command(CommandSender{view_uri ? view_uri : "", true}, self->origins_)) {
    responder.reject(command_refused_error());
  } else if (jsc_value_is_string(message)) {
    char *text = jsc_value_to_string(message);
    self->shell_.dispatch_message(*self, text, responder);
    g_free(text);
  } else {
    self->shell_.dispatch_message(*self, {}, responder);  // names no command
  }
  return TRUE;
}

Result<void> GtkAppWindow::create(const AppContext &context, const WindowConfig &config) {
  const bool absolute = config.page.find("://") != std::string::npos;
  page_uri_ = absolute ? config.page : std::string(kAssetOrigin) + config.page;
  origins_ = page_origins_for(page_uri_);

  // The invoke script and its relay go into the top frame of our own origins and nowhere else.
  const std::vector<std::string> patterns = page_url_patterns(origins_);
  std::vector<const char *> allow;
  allow.reserve(patterns.size() + 1);
  for (const std::string &pattern : patterns) allow.push_back(pattern.c_str());
  allow.push_back(nullptr);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  const std::string invoke_source = invoke_script(kPagePost);
  WebKitUserScript *invoke =
      webkit_user_script_new(invoke_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, invoke);
  webkit_user_script_unref(invoke);
  WebKitUserScript *relay = webkit_user_script_new_for_world(
      kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  for (const std::string &source : shell_.page_scripts()) {
    WebKitUserScript *extra =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, extra);
    webkit_user_script_unref(extra);
  }
  g_signal_connect(
      content, (std::string("script-message-with-reply-received::") + kInvokeHandlerName).c_str(),
      G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kInvokeHandlerName, kRelayWorld)) {
    g_object_unref(content);
    return make_error("cannot register the command bridge");
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  if (config.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (context.icon_rgba.size() == kIconBytes) {
    GdkPixbuf *icon =
        gdk_pixbuf_new_from_data(context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide,
                                 kIconSide, kIconSide * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }

  web_view_ =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  // Painted without the GPU compositor. The page is a still interface around one 2D canvas;
  // painted directly, WebKit redraws only the rectangles that changed, while composited every
  // canvas update recomposites the whole window, and where GL is software only (virtual
  // machines, remote desktops, Xvfb) that costs most of a core at 1000 Hz of motion: load on
  // the very input path the program measures.
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web_view_)),
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The content area's minimum is the window's minimum: the view fills the window.
  gtk_widget_set_size_request(web_view_, config.min_width, config.min_height);
  gtk_container_add(GTK_CONTAINER(window_), web_view_);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
  g_signal_connect(web_view_, "size-allocate", G_CALLBACK(on_view_allocated), this);
  g_signal_connect(web_view_, "realize", G_CALLBACK(on_view_placed), this);
  g_signal_connect(web_view_, "unrealize", G_CALLBACK(on_view_placed), this);
  g_signal_connect(web_view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   this);
  // Nothing is dropped on the page: a dropped file or link would otherwise become a navigation
  // (which the policy above refuses too), and the pointer shows the drop as refused.
  gtk_drag_dest_unset(web_view_);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view_), page_uri_.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

void GtkShell::serve_asset(WebKitURISchemeRequest *request, gpointer) {
  const char *uri = webkit_uri_scheme_request_get_uri(request);
  AssetReply reply = asset_reply_for_url(uri ? uri : "");
  const gsize size = reply.body.size();
  auto *owned = new std::string(std::move(reply.body));
  GBytes *bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string *>(p); },
      owned);
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse *response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.mime.c_str());
  // The content type alone is not exposed as a header; the page's fetch() sees these.
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

RunOutcome GtkShell::run(const AppContext &context) {
  // The capture bridge reads pointer events and the window's place from the X server, so the
  // window must live there too: on a Wayland session that means XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char *name = gdk_get_display_arg_name();
    if (!name) name = g_getenv("DISPLAY");
    std::string error = "cannot open display";
    if (name && *name) error += std::string(": ") + name;
    return RunOutcome{RunOutcome::Status::StartFailed, error};
  }
  g_set_application_name(context.identity.product_name.c_str());

  WebKitWebContext *web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, kAssetScheme, serve_asset, nullptr, nullptr);
  // A secure, CORS-enabled origin: the page's module script carries `crossorigin`.
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

  if (context.windows.empty())
    return RunOutcome{RunOutcome::Status::StartFailed, "no window configured"};
  for (const WindowConfig &config : context.windows) {
    auto window = std::make_unique<GtkAppWindow>(*this, config);
    Result<void> created = window->create(context, config);
    if (!created) return RunOutcome{RunOutcome::Status::StartFailed, created.error()};
    windows_.push_back(std::move(window));
    ++open_windows_;
  }

  // Called before the loop runs, so no command can be served while the hook runs.
  if (setup_) {
    Result<void> setup = setup_(*this);
    setup_ = nullptr;  // runs once; drops the references it holds
    if (!setup) return RunOutcome{RunOutcome::Status::SetupFailed, setup.error()};
  }
  gtk_main();
  return RunOutcome{};
}

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(std::vector<std::string> page_scripts) {
  return std::make_unique<GtkShell>(std::move(page_scripts));
}

}  // namespace qvn::shell
