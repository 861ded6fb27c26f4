// AppKit + WKWebView shell (Objective-C++, ARC). Everything here runs on the main thread: AppKit
// delivers window notifications, scheme requests and script messages from its run loop, so the
// setup hook, every command and every window-event handler run one at a time. The decisions
// that are not Apple calls (what may load, whom the command channel answers, the reply for a URL,
// where the content area is) are the plain C++ of shell/, beside the GTK shell and tested on Linux.
#include "shell/macos/macos_shell.h"

#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"
#include "shell/asset_reply.h"
#include "shell/invoke_script.h"
#include "shell/reload_backoff.h"
#include "shell/screen_position.h"
#include "shell/web_policy.h"

namespace qvn::shell {
class MacosShell;
class MacosWindow;
}  // namespace qvn::shell

namespace {

// The invoke script's post function: the page's world holds the message handler itself, and
// the handler answers only our main frame (may_answer_command, from the sender's frame).
constexpr const char *kPagePost = "((handler) => (message) => handler.postMessage(message))"
                                  "(window.webkit.messageHandlers.quorvane)";

NSString *ns(const std::string &text) {
  NSString *s = [[NSString alloc] initWithBytes:text.data()
                                         length:text.size()
                                       encoding:NSUTF8StringEncoding];
  return s != nil ? s : @"";
}

std::string str(NSString *text) {
  const char *utf8 = text != nil ? text.UTF8String : nullptr;
  return utf8 != nullptr ? std::string(utf8) : std::string();
}

// "scheme://host[:port]" of a frame's security origin, as web_policy compares origins.
std::string origin_text(WKSecurityOrigin *origin) {
  if (origin == nil || origin.protocol.length == 0 || origin.host.length == 0) return {};
  std::string text = str(origin.protocol) + "://" + str(origin.host);
  if (origin.port != 0) text += ":" + std::to_string(origin.port);
  return text;
}

}  // namespace

// Serves quorvane://localhost/... from the embedded asset table.
@interface QVNSchemeHandler : NSObject <WKURLSchemeHandler>
@end

// One per window: its window delegate, the web view's navigation and UI delegate, and the
// command channel's message handler.
@interface QVNWindowController : NSObject <NSWindowDelegate,
                                           WKNavigationDelegate,
                                           WKUIDelegate,
                                           WKScriptMessageHandlerWithReply>
- (instancetype)initWithShellWindow:(qvn::shell::MacosWindow *)window;
- (void)detach;
@end

// ⌘Q and the About item.
@interface QVNAppDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithShell:(qvn::shell::MacosShell *)shell;
- (void)showAbout:(id)sender;
@end

// A web view without WebKit's context menu (Reload, Back and the like would leave our page).
@interface QVNWebView : WKWebView
@end

namespace qvn::shell {

class MacosWindow final : public Window {
 public:
  MacosWindow(MacosShell &shell, const WindowConfig &config)
      : shell_(shell), label_(config.label) {}

  const std::string &label() const override { return label_; }

  Result<std::pair<int32_t, int32_t>> inner_position() const override {
    if (!open_) return make_error("window is closed");
    NSScreen *main_display =
        NSScreen.screens.firstObject;  // the one with the menu bar: origin (0, 0)
    if (main_display == nil) return make_error("no display");
    const NSRect content = [window_ contentRectForFrameRect:window_.frame];
    const CocoaRect rect{content.origin.x, content.origin.y, content.size.width,
                         content.size.height};
    return top_left_from_cocoa(rect, main_display.frame.size.height, window_.backingScaleFactor);
  }

  Result<double> scale_factor() const override {
    if (!open_) return make_error("window is closed");
    return static_cast<double>(window_.backingScaleFactor);
  }

  void on_window_event(WindowEventHandler handler) override {
    handlers_.push_back(std::move(handler));
  }

  Result<void> create(const WindowConfig &config, const PageOrigins &origins,
                      QVNSchemeHandler *scheme);

  bool emit(WindowEventKind kind) {
    bool veto = false;
    // A handler may add handlers; iterate by index over the count at the start.
    const size_t n = handlers_.size();
    for (size_t i = 0; i < n; ++i) veto = handlers_[i](WindowEvent{kind}) || veto;
    return veto;
  }

  void closed();
  void dispatch(std::string_view message, Responder &responder);
  void page_process_ended();
  // Keys go to the page from the start (Space among them), not only after a click in it.
  void focus_page() {
    NSResponder *first = window_.firstResponder;
    if ([first isKindOfClass:[NSView class]] && [(NSView *)first isDescendantOf:web_view_]) return;
    [window_ makeFirstResponder:web_view_];
  }
  const PageOrigins &origins() const { return origins_; }
  bool is_open() const { return open_; }
  NSWindow *ns_window() const { return window_; }

 private:
  MacosShell &shell_;
  std::string label_;
  PageOrigins origins_;
  // Kept after the window has closed: AppKit may still be inside -close when we hear of it.
  NSWindow *window_ = nil;
  QVNWebView *web_view_ = nil;
  bool open_ = false;
  QVNWindowController *controller_ = nil;
  NSURLRequest *page_request_ = nil;
  ReloadBackoff reload_backoff_;
  bool reload_waiting_ = false;
  std::vector<WindowEventHandler> handlers_;
};

class MacosShell final : public ShellCore<MacosWindow> {
 public:
  using ShellCore::ShellCore;
  RunOutcome run(const AppContext &context) override;

  void window_closed() {
    if (--open_windows_ > 0) return;
    // The last window is gone: leave [NSApp run] (terminate: would exit() under the capture
    // threads). stop: takes effect after the current event, so post one to be sure it comes.
    [NSApp stop:nil];
    NSEvent *wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:NO];
  }

  // ⌘Q: a close request to every open window, as its close button would make.
  void close_all_windows() {
    for (auto &w : windows_) {
      if (w->is_open()) [w->ns_window() performClose:nil];
    }
  }

  bool any_window_open() const {
    for (const auto &w : windows_) {
      if (w->is_open()) return true;
    }
    return false;
  }

  const AppIdentity &identity() const { return identity_; }

 private:
  AppIdentity identity_;
  QVNAppDelegate *delegate_ = nil;
  QVNSchemeHandler *scheme_ = nil;
};

void MacosWindow::closed() {
  emit(WindowEventKind::Destroyed);
  open_ = false;
  [controller_ detach];  // from now on the page's commands are answered "window is closed"
  handlers_.clear();     // drops the references the handlers hold
  shell_.window_closed();
}

void MacosWindow::dispatch(std::string_view message, Responder &responder) {
  if (!open_) {
    responder.reject(json_string("window is closed"));
    return;
  }
  shell_.dispatch_message(*this, message, responder);
}

// The capture state lives in this process and goes on; the page only needs to come back, after
// the backoff's wait, so that a page that ends its process on every load does not spin.
void MacosWindow::page_process_ended() {
  if (!open_ || reload_waiting_) return;
  reload_waiting_ = true;
  const std::chrono::milliseconds wait =
      reload_backoff_.wait_after_end(ReloadBackoff::Clock::now());
  // The window outlives the run loop that runs this: the shell keeps every window it made.
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW,
                               std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count()),
                 dispatch_get_main_queue(), ^{
                   reload_waiting_ = false;
                   if (!open_) return;
                   [web_view_ loadRequest:page_request_];
                   log_line(page_reload_notice("ended", wait));
                 });
}

}  // namespace qvn::shell

using qvn::shell::MacosShell;
using qvn::shell::MacosWindow;
using qvn::shell::WindowEventKind;

@implementation QVNSchemeHandler

- (void)webView:(WKWebView *)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  NSURL *url = task.request.URL;
  qvn::shell::AssetReply reply = qvn::shell::asset_reply_for_url(str(url.absoluteString));
  NSDictionary<NSString *, NSString *> *headers = @{
    @"Content-Type" : ns(reply.mime),
    @"Content-Length" : [NSString stringWithFormat:@"%zu", reply.body.size()],
  };
  NSHTTPURLResponse *response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                            statusCode:reply.status
                                                           HTTPVersion:@"HTTP/1.1"
                                                          headerFields:headers];
  [task didReceiveResponse:response];
  [task didReceiveData:[NSData dataWithBytes:reply.body.data() length:reply.body.size()]];
  [task didFinish];
}

- (void)webView:(WKWebView *)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  // Every task is answered in full inside start: nothing is left to stop.
}

@end

@implementation QVNWindowController {
  MacosWindow *_window;  // null once the window has closed
}

- (instancetype)initWithShellWindow:(MacosWindow *)window {
  if ((self = [super init])) _window = window;
  return self;
}

- (void)detach {
  _window = nullptr;
}

// NSWindowDelegate: window events for the handlers.
- (BOOL)windowShouldClose:(NSWindow *)sender {
  return _window == nullptr || !_window->emit(WindowEventKind::CloseRequested);
}
- (void)windowWillClose:(NSNotification *)notification {
  if (MacosWindow *window = _window) window->closed();
}
- (void)windowDidResize:(NSNotification *)notification {
  if (_window != nullptr) _window->emit(WindowEventKind::Resized);
}
- (void)windowDidMove:(NSNotification *)notification {
  if (_window != nullptr) _window->emit(WindowEventKind::Moved);
}
- (void)windowDidBecomeKey:(NSNotification *)notification {
  if (_window == nullptr) return;
  _window->focus_page();
  _window->emit(WindowEventKind::Focused);
}
- (void)windowDidResignKey:(NSNotification *)notification {
  if (_window != nullptr) _window->emit(WindowEventKind::Unfocused);
}
- (void)windowDidChangeBackingProperties:(NSNotification *)notification {
  if (_window != nullptr) _window->emit(WindowEventKind::ScaleFactorChanged);
}

// WKNavigationDelegate: our page in the main frame, nothing else (a link, a dropped file, a
// frame of another origin).
- (void)webView:(WKWebView *)webView
    decidePolicyForNavigationAction:(WKNavigationAction *)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  const bool allowed = _window != nullptr && action.targetFrame != nil &&
                       action.targetFrame.isMainFrame &&
                       qvn::shell::may_navigate_main_frame(str(action.request.URL.absoluteString),
                                                           _window->origins());
  decisionHandler(allowed ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

// WKNavigationDelegate: the page's web content process ended (a crash, or the system took its
// memory back), which leaves the view blank.
- (void)webViewWebContentProcessDidTerminate:(WKWebView *)webView {
  if (_window != nullptr) _window->page_process_ended();
}

// WKUIDelegate: no new windows.
- (WKWebView *)webView:(WKWebView *)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration *)configuration
               forNavigationAction:(WKNavigationAction *)action
                    windowFeatures:(WKWindowFeatures *)features {
  return nil;
}

// WKScriptMessageHandlerWithReply: one command from the page. The reply is always the envelope
// text (never the error argument), so that the invoke script settles alike on every system.
- (void)userContentController:(WKUserContentController *)controller
      didReceiveScriptMessage:(WKScriptMessage *)message
                 replyHandler:
                     (void (^)(id _Nullable reply, NSString *_Nullable errorMessage))replyHandler {
  void (^reply)(id, NSString *) = [replyHandler copy];
  qvn::shell::Responder responder([reply](bool ok, std::string json) {
    reply(ns(qvn::shell::invoke_reply_envelope(ok, std::move(json))), nil);
  });
  if (_window == nullptr) {
    responder.reject(qvn::shell::json_string("window is closed"));
    return;
  }
  const std::string origin = origin_text(message.frameInfo.securityOrigin);
  const qvn::shell::CommandSender sender{origin, message.frameInfo.isMainFrame == YES};
  if (!qvn::shell::may_answer_command(sender, _window->origins())) {
    responder.reject(qvn::shell::command_refused_error());
    return;
  }
  // One invoke message; anything but a string names no command.
  const std::string text = [message.body isKindOfClass:[NSString class]] ? str(message.body) : "";
  _window->dispatch(text, responder);
}

@end

@implementation QVNAppDelegate {
  MacosShell *_shell;
}

- (instancetype)initWithShell:(MacosShell *)shell {
  if ((self = [super init])) _shell = shell;
  return self;
}

// ⌘Q, Quit from the Dock, logging out: the windows close as their close buttons would, so the
// close handler runs. A vetoed close keeps the program running.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication *)sender {
  _shell->close_all_windows();
  return _shell->any_window_open() ? NSTerminateCancel : NSTerminateNow;
}

// AppKit ends the process with exit() after this, which would run static destructors under the
// capture and DPI threads that are never joined; end it as the program's entry does after the
// event loop: status 0, no destructors.
- (void)applicationWillTerminate:(NSNotification *)notification {
  std::fflush(nullptr);
  std::_Exit(0);
}

- (void)showAbout:(id)sender {
  const qvn::shell::AppIdentity &identity = _shell->identity();
  [NSApp orderFrontStandardAboutPanelWithOptions:@{
    NSAboutPanelOptionApplicationName : ns(identity.product_name),
    NSAboutPanelOptionApplicationVersion : ns(identity.version),
    NSAboutPanelOptionVersion : @"",
  }];
}

@end

@implementation QVNWebView

- (void)willOpenMenu:(NSMenu *)menu withEvent:(NSEvent *)event {
  [menu removeAllItems];
}

@end

namespace qvn::shell {
namespace {

NSMenuItem *menu_item(NSString *title, SEL action, NSString *key, NSEventModifierFlags modifiers) {
  NSMenuItem *item = [[NSMenuItem alloc] initWithTitle:title action:action keyEquivalent:key];
  item.keyEquivalentModifierMask = modifiers;
  return item;
}

NSMenuItem *submenu(NSMenu *menu) {
  NSMenuItem *item = [[NSMenuItem alloc] initWithTitle:menu.title action:nil keyEquivalent:@""];
  item.submenu = menu;
  return item;
}

// The standard application menu (About, Hide, Quit), Edit (copy and select-all among the
// standard items) and Window; the program adds no menu of its own.
NSMenu *default_menu(const AppIdentity &identity, id about_target) {
  NSString *name = ns(identity.product_name);
  const NSEventModifierFlags cmd = NSEventModifierFlagCommand;

  NSMenu *app = [[NSMenu alloc] initWithTitle:name];
  NSMenuItem *about =
      menu_item([@"About " stringByAppendingString:name], @selector(showAbout:), @"", 0);
  about.target = about_target;
  [app addItem:about];
  [app addItem:[NSMenuItem separatorItem]];
  NSMenu *services = [[NSMenu alloc] initWithTitle:@"Services"];
  [app addItem:submenu(services)];
  NSApp.servicesMenu = services;
  [app addItem:[NSMenuItem separatorItem]];
  [app addItem:menu_item([@"Hide " stringByAppendingString:name], @selector(hide:), @"h", cmd)];
  [app addItem:menu_item(@"Hide Others", @selector(hideOtherApplications:), @"h",
                         cmd | NSEventModifierFlagOption)];
  [app addItem:menu_item(@"Show All", @selector(unhideAllApplications:), @"", 0)];
  [app addItem:[NSMenuItem separatorItem]];
  [app
      addItem:menu_item([@"Quit " stringByAppendingString:name], @selector(terminate:), @"q", cmd)];

  NSMenu *edit = [[NSMenu alloc] initWithTitle:@"Edit"];
  [edit addItem:menu_item(@"Undo", @selector(undo:), @"z", cmd)];
  [edit addItem:menu_item(@"Redo", @selector(redo:), @"z", cmd | NSEventModifierFlagShift)];
  [edit addItem:[NSMenuItem separatorItem]];
  [edit addItem:menu_item(@"Cut", @selector(cut:), @"x", cmd)];
  [edit addItem:menu_item(@"Copy", @selector(copy:), @"c", cmd)];
  [edit addItem:menu_item(@"Paste", @selector(paste:), @"v", cmd)];
  [edit addItem:menu_item(@"Select All", @selector(selectAll:), @"a", cmd)];

  NSMenu *window = [[NSMenu alloc] initWithTitle:@"Window"];
  [window addItem:menu_item(@"Minimize", @selector(performMiniaturize:), @"m", cmd)];
  [window addItem:menu_item(@"Zoom", @selector(performZoom:), @"", 0)];
  [window addItem:menu_item(@"Close Window", @selector(performClose:), @"w", cmd)];
  [window addItem:[NSMenuItem separatorItem]];
  [window addItem:menu_item(@"Bring All to Front", @selector(arrangeInFront:), @"", 0)];
  NSApp.windowsMenu = window;

  NSMenu *bar = [[NSMenu alloc] initWithTitle:@""];
  [bar addItem:submenu(app)];
  [bar addItem:submenu(edit)];
  [bar addItem:submenu(window)];
  return bar;
}

// The context's 32 × 32 RGBA icon as an image (straight, not premultiplied, alpha).
NSImage *icon_image(std::span<const uint8_t> rgba) {
  if (rgba.size() != kIconBytes) return nil;
  NSBitmapImageRep *rep =
      [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                              pixelsWide:kIconSide
                                              pixelsHigh:kIconSide
                                           bitsPerSample:8
                                         samplesPerPixel:4
                                                hasAlpha:YES
                                                isPlanar:NO
                                          colorSpaceName:NSDeviceRGBColorSpace
                                            bitmapFormat:NSBitmapFormatAlphaNonpremultiplied
                                             bytesPerRow:kIconSide * 4
                                            bitsPerPixel:32];
  if (rep == nil || rep.bitmapData == nullptr) return nil;
  std::memcpy(rep.bitmapData, rgba.data(), rgba.size());
  NSImage *image = [[NSImage alloc] initWithSize:NSMakeSize(kIconSide, kIconSide)];
  [image addRepresentation:rep];
  return image;
}

}  // namespace

Result<void> MacosWindow::create(const WindowConfig &config, const PageOrigins &origins,
                                 QVNSchemeHandler *scheme) {
  origins_ = origins;
  controller_ = [[QVNWindowController alloc] initWithShellWindow:this];

  WKWebViewConfiguration *web_config = [[WKWebViewConfiguration alloc] init];
  [web_config setURLSchemeHandler:scheme forURLScheme:ns(kAssetScheme)];
  WKUserContentController *content = web_config.userContentController;
  [content
      addUserScript:[[WKUserScript alloc] initWithSource:ns(invoke_script(kPagePost))
                                           injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                        forMainFrameOnly:YES]];
  for (const std::string &source : shell_.page_scripts()) {
    [content
        addUserScript:[[WKUserScript alloc] initWithSource:ns(source)
                                             injectionTime:WKUserScriptInjectionTimeAtDocumentEnd
                                          forMainFrameOnly:YES]];
  }
  [content addScriptMessageHandlerWithReply:controller_
                               contentWorld:WKContentWorld.pageWorld
                                       name:ns(kInvokeHandlerName)];

  NSWindowStyleMask style =
      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable;
  if (config.resizable) style |= NSWindowStyleMaskResizable;
  window_ = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, config.width, config.height)
                                        styleMask:style
                                          backing:NSBackingStoreBuffered
                                            defer:NO];
  if (window_ == nil) return make_error("cannot create the window");
  window_.releasedWhenClosed = NO;  // ARC owns it
  window_.title = ns(config.title);
  window_.contentMinSize = NSMakeSize(config.min_width, config.min_height);

  web_view_ = [[QVNWebView alloc] initWithFrame:NSMakeRect(0, 0, config.width, config.height)
                                  configuration:web_config];
  if (web_view_ == nil) return make_error("cannot create the web view");
  web_view_.navigationDelegate = controller_;
  web_view_.UIDelegate = controller_;
  web_view_.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
  window_.contentView = web_view_;
  window_.delegate = controller_;
  if (config.centered) {
    // Exactly centred in the display's usable area ([NSWindow center] sits a little higher).
    NSScreen *screen = window_.screen != nil ? window_.screen : NSScreen.mainScreen;
    if (screen != nil) {
      const NSRect usable = screen.visibleFrame;
      const NSSize size = window_.frame.size;
      [window_
          setFrameOrigin:NSMakePoint(usable.origin.x + (usable.size.width - size.width) / 2,
                                     usable.origin.y + (usable.size.height - size.height) / 2)];
    } else {
      [window_ center];
    }
  }

  const bool absolute = config.page.find("://") != std::string::npos;
  const std::string uri = absolute ? config.page : std::string(kAssetOrigin) + config.page;
  NSURL *url = [NSURL URLWithString:ns(uri)];
  if (url == nil) return make_error("bad page address: " + uri);
  page_request_ = [NSURLRequest requestWithURL:url];
  [web_view_ loadRequest:page_request_];
  [window_ makeKeyAndOrderFront:nil];
  focus_page();
  open_ = true;
  return {};
}

RunOutcome MacosShell::run(const AppContext &context) {
  @autoreleasepool {
    if (![NSThread isMainThread])
      return RunOutcome{RunOutcome::Status::StartFailed, "the shell must run on the main thread"};
    identity_ = context.identity;
    [NSApplication sharedApplication];
    if (NSApp == nil)
      return RunOutcome{RunOutcome::Status::StartFailed, "cannot start the application"};
    [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
    delegate_ = [[QVNAppDelegate alloc] initWithShell:this];
    NSApp.delegate = delegate_;
    NSApp.mainMenu = default_menu(identity_, delegate_);
    // A bundle brings its own icon (Quorvane.app's .icns); the bare program shows the context's.
    if ([NSBundle.mainBundle objectForInfoDictionaryKey:@"CFBundleIconFile"] == nil) {
      if (NSImage *icon = icon_image(context.icon_rgba)) NSApp.applicationIconImage = icon;
    }

    if (context.windows.empty())
      return RunOutcome{RunOutcome::Status::StartFailed, "no window configured"};
    scheme_ = [[QVNSchemeHandler alloc] init];
    for (const WindowConfig &config : context.windows) {
      // The development server, when a development build loads the page from it.
      PageOrigins origins;
      if (config.page.find("://") != std::string::npos)
        origins.dev_origin = uri_origin(config.page);
      auto window = std::make_unique<MacosWindow>(*this, config);
      Result<void> created = window->create(config, origins, scheme_);
      if (!created) return RunOutcome{RunOutcome::Status::StartFailed, created.error()};
      windows_.push_back(std::move(window));
      ++open_windows_;
    }
    [NSApp activateIgnoringOtherApps:YES];

    // Called before the loop runs, so no command can be served while the hook runs.
    if (setup_) {
      Result<void> setup = setup_(*this);
      setup_ = nullptr;  // runs once; drops the references it holds
      if (!setup) return RunOutcome{RunOutcome::Status::SetupFailed, setup.error()};
    }
    [NSApp run];
  }
  return RunOutcome{};
}

}  // namespace qvn::shell

std::unique_ptr<qvn::shell::Shell> qvn::shell::make_macos_shell(
    std::vector<std::string> page_scripts) {
  return std::make_unique<MacosShell>(std::move(page_scripts));
}
