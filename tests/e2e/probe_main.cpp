// quorvane_probe, the end-to-end tests' twin of the program: program_main, as the product's
// main calls it, with a probe added in front of the command dispatcher and, unless it only
// watches, a probing page script. Never installed or run by `make run`. Three ways to run it:
//   plain                 the page probes what it really gets back through the WebKitGTK
//                         bridge (results, rejections and their values) and from the asset
//                         scheme, and reports it through `qvn_probe_report`: "probe {json}";
//   QVN_PROBE_GUARD=JSON  the page tries every way out of the window ("guard {json}") and then
//                         reports what it shows every 250 ms ("beat {json}");
//   QVN_PROBE_DIR=DIR     the page is the product's alone; every get_capture_snapshot answer it
//                         is given is also written to DIR (see SnapshotLog).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app.h"

using namespace qvn;
using namespace qvn::lib;

namespace {

constexpr const char *kProbeScript = R"JS((() => {
  const invoke = (...a) => window.quorvane.invoke(...a);
  const settle = async (promise) => {
    try {
      return { ok: true, value: await promise };
    } catch (error) {
      return { ok: false, error };
    }
  };
  const head = async (path) => {
    const r = await fetch(path);
    const body = new Uint8Array(await r.arrayBuffer());
    return { status: r.status, type: r.headers.get('content-type'), first: Array.from(body.slice(0, 4)) };
  };
  async function probe() {
    // Let the page enable capture and start polling first.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const r = {};
    r.bridge_frozen = Object.isFrozen(window.quorvane);
    const canvas = document.getElementById('trace-canvas');
    const box = canvas ? canvas.getBoundingClientRect() : null;
    r.viewport = { width: window.innerWidth, height: window.innerHeight,
                   canvas: canvas ? [canvas.width, canvas.height] : null,
                   box: box ? [box.width, box.height] : null };
    r.unknown = await settle(invoke('Clear_capture', {}));
    r.trailing = await settle(invoke('clear_capture ', {}));
    r.string_arg = await settle(invoke('set_capture_enabled', { enabled: 'true' }));
    r.missing_arg = await settle(invoke('set_capture_enabled'));
    r.set = await settle(invoke('set_capture_enabled', { enabled: true, extra: [1] }));
    r.clear = await settle(invoke('clear_capture', { extra: 1 }));
    r.unserialisable = await settle(invoke('clear_capture', { n: 1n }));
    const s = await settle(invoke('get_capture_snapshot'));
    r.snapshot = s.ok ? { keys: Object.keys(s.value), window_x: s.value.window_x, window_y: s.value.window_y,
                          scale_factor: s.value.scale_factor } : s;
    const many = await Promise.all(Array.from({ length: 50 }, () => settle(invoke('get_capture_snapshot'))));
    r.concurrent_ok = many.filter((x) => x.ok).length;
    r.assets = {
      root: await head('/'),
      script: await head('/assets/index-DJ38kJ_A.js'),
      style: await head('/assets/index-Cf7OEp4p.css'),
      missing: await head('/assets/missing.js'),
    };
    await invoke('qvn_probe_report', r);
  }
  // Guard mode (QVN_PROBE_GUARD set): the page tries every way out of the window and every
  // way for another document to reach the bridge, reports what happened, then reports a beat
  // every 250 ms so that the test sees the page stay (or come back) and the bridge answer.
  const loadId = Math.random().toString(36).slice(2);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const ours = () => location.href.startsWith('quorvane://localhost/');
  const answers = async () => (await settle(invoke('get_capture_snapshot'))).ok;
  // Runs inside a frame's document: the routes to the command bridge that document holds of its
  // own. Each call carries the qvn_foreign marker, which the dispatcher reports should one ever
  // arrive.
  const ATTEMPTS = `(() => {
    const args = '{"enabled":false,"qvn_foreign":1}';
    const tried = {};
    const attempt = (name, f) => {
      try {
        const p = f();
        if (p && p.catch) p.catch(() => {});
        tried[name] = 'sent';
      } catch (e) {
        tried[name] = 'threw';
      }
    };
    attempt('handler', () => window.webkit.messageHandlers.quorvane.postMessage(args + '\\nset_capture_enabled'));
    attempt('bridge', () => window.quorvane.invoke('set_capture_enabled', JSON.parse(args)));
    return tried;
  })()`;
  const frame = async (src) => {
    const f = document.createElement('iframe');
    if (src !== null) f.src = src;
    document.body.appendChild(f);
    await sleep(1500);
    let tried = null;
    try {
      tried = f.contentWindow.eval(ATTEMPTS);  // same-origin documents only
    } catch (error) {
      tried = 'unreachable';
    }
    f.remove();
    return tried;
  };
  const after = async () => ({ ours: ours(), answers: await answers() });
  async function guard(config) {
    const r = { load: loadId };
    for (const [name, url] of [['nav_file', config.file_url], ['nav_http', config.http_url],
                               ['nav_data', 'data:text/html,<p>x</p>'], ['nav_blank', 'about:blank']]) {
      location.href = url;
      await sleep(1500);
      r[name] = await after();
    }
    r.open = { returned: String(window.open(config.http_url)) };
    await sleep(1000);
    Object.assign(r.open, await after());
    const link = document.createElement('a');
    link.href = config.http_url;
    link.target = '_blank';
    document.body.appendChild(link);
    link.click();
    link.remove();
    await sleep(1000);
    r.blank_link = await after();
    r.frame_http = { tried: await frame(config.frame_url), ...(await after()) };
    r.frame_data = { tried: await frame(config.frame_data_url), ...(await after()) };
    r.frame_blank = { tried: await frame(null), ...(await after()) };
    r.enabled = (await invoke('qvn_probe_state')).enabled;
    await invoke('qvn_probe_guard', r);
  }
  // What a user sees of the page, as WebKit lays it out: texts, state classes, the layout's
  // narrow switches, the help tooltip and the stored language.
  function view() {
    const q = (selector) => document.querySelector(selector);
    const style = (selector) => getComputedStyle(q(selector));
    const toggle = q('#language-toggle');
    const box = toggle.getBoundingClientRect();
    return {
      width: window.innerWidth,
      caption: q('[data-i18n=captureStatus]').textContent,
      auto_trace: q('[data-i18n=autoTrace]').textContent,
      help: q('#clear-help-message').textContent,
      help_label: q('#clear-help-button').getAttribute('aria-label'),
      toggle: toggle.textContent,
      toggle_title: toggle.title,
      canvas: q('#trace-canvas').getAttribute('aria-label'),
      status: q('#capture-status').textContent,
      status_title: q('#capture-status').title,
      dpi: [q('#dpi-value').textContent, q('.dpi-section').title],
      footer: Array.from(document.querySelectorAll('.app-footer span'), (span) => span.textContent),
      dot: q('#status-dot').className,
      left_tile: q('[data-button=left]').className,
      dot_display: style('#status-dot').display,
      tile_height: q('.button-event').getBoundingClientRect().height,
      tooltip: [style('#clear-help-message').visibility, style('#clear-help-message').opacity],
      focus: document.activeElement ? document.activeElement.id : null,
      toggle_center: [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)],
      stored: localStorage.getItem('quorvane-language'),
    };
  }
  async function beat() {
    let seq = 0;
    for (;;) {
      const s = await settle(invoke('get_capture_snapshot'));
      const shown = document.getElementById('left-down');
      await invoke('qvn_probe_beat', { load: loadId, seq: seq++, ours: ours(), answers: s.ok,
        engine_left_down: s.ok ? s.value.metrics.button_counts.left_down : null,
        permission: s.ok ? s.value.capture_permission : null,
        access_reason: s.ok ? s.value.capture_access_reason : null,
        shown_left_down: shown ? shown.textContent : null, view: view() });
      await sleep(250);
    }
  }
  async function start() {
    const config = await invoke('qvn_probe_config');
    if (config === null) return probe();
    // After the web process was replaced the cases have run already: only beat.
    if (!config.cases_done) await guard(config);
    await beat();
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', () => start());
})();)JS";

void print_line(const char *tag, std::string_view json) {
  std::printf("%s %.*s\n", tag, static_cast<int>(json.size()), json.data());
  std::fflush(stdout);
}

// What the page was given, for tests that drive the program with real X input and read back
// what reached the page. In DIR, each written whole (by rename, so readers never see half a
// file) on every snapshot answer:
//   snapshot.json  the newest snapshot, exactly as the page receives it;
//   totals         "snapshots N points N observed_rate N max_observed_rate N";
// and appended, one line per snapshot: rates  "WALL_MS OBSERVED_RATE POINTS", with the
// wall-clock time in milliseconds (comparable with `date +%s%3N`).
class SnapshotLog {
 public:
  explicit SnapshotLog(std::filesystem::path dir) : dir_(std::move(dir)) {}

  void record(const std::string &json) {
    const nlohmann::json snapshot = nlohmann::json::parse(json, nullptr, false);
    if (!snapshot.is_object()) return;
    const std::uint64_t points = snapshot.value("points", nlohmann::json::array()).size();
    const std::uint64_t rate = snapshot.value("observed_rate", std::uint64_t{0});
    const auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // Answers may come from more than one thread.
    const std::lock_guard lock(mutex_);
    ++snapshots_;
    points_ += points;
    if (rate > max_rate_) max_rate_ = rate;
    write_whole("snapshot.json", json);
    write_whole("totals", "snapshots " + std::to_string(snapshots_) + " points " +
                              std::to_string(points_) + " observed_rate " + std::to_string(rate) +
                              " max_observed_rate " + std::to_string(max_rate_) + "\n");
    std::ofstream(dir_ / "rates", std::ios::app) << wall_ms << ' ' << rate << ' ' << points << '\n';
  }

 private:
  void write_whole(const std::string &name, const std::string &text) {
    const std::filesystem::path tmp = dir_ / ("." + name + ".tmp");
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
    std::error_code ignored;
    std::filesystem::rename(tmp, dir_ / name, ignored);
  }

  std::filesystem::path dir_;
  std::mutex mutex_;
  std::uint64_t snapshots_ = 0, points_ = 0, max_rate_ = 0;
};

// Answers to get_capture_snapshot pass through the log on their way to the page.
bool dispatch_logged(const shell::CommandDispatcher &inner, std::shared_ptr<SnapshotLog> log,
                     shell::InvokeRequest &request, shell::Responder &responder) {
  auto page = std::make_shared<shell::Responder>(std::move(responder));
  shell::Responder logged([page, log = std::move(log)](bool ok, std::string json) {
    if (!ok) return page->reject(std::move(json));
    log->record(json);
    page->resolve(std::move(json));
  });
  if (inner(request, logged)) return true;
  // Not handled: the shell rejects through the page's own responder.
  responder = std::move(*page);
  return false;
}

shell::CommandDispatcher wrap_dispatcher(shell::CommandDispatcher inner) {
  // The guard cases' configuration (JSON) from the test; unset for the plain probe.
  const char *guard = std::getenv("QVN_PROBE_GUARD");
  auto config =
      std::make_shared<nlohmann::json>(guard ? nlohmann::json::parse(guard) : nlohmann::json());
  const char *log_dir = std::getenv("QVN_PROBE_DIR");
  std::shared_ptr<SnapshotLog> log = log_dir ? std::make_shared<SnapshotLog>(log_dir) : nullptr;
  return [inner = std::move(inner), config, log](shell::InvokeRequest &request,
                                                 shell::Responder &responder) {
    // A marked request reaching the dispatcher means another document got through the bridge.
    if (request.args_json.find("qvn_foreign") != std::string_view::npos)
      print_line("foreign", request.args_json);
    if (log && request.command == "get_capture_snapshot") {
      return dispatch_logged(inner, log, request, responder);
    } else if (request.command == "qvn_probe_report") {
      print_line("probe", request.args_json);
    } else if (request.command == "qvn_probe_guard") {
      print_line("guard", request.args_json);
      if (config->is_object()) (*config)["cases_done"] = true;
    } else if (request.command == "qvn_probe_beat") {
      print_line("beat", request.args_json);
    } else if (request.command == "qvn_probe_config") {
      responder.resolve(config->dump());
      return true;
    } else if (request.command == "qvn_probe_state") {
      const AppState *state = request.app.state<AppState>();
      const bool enabled = state && state->capture_state->enabled.load();
      responder.resolve(enabled ? "{\"enabled\":true}" : "{\"enabled\":false}");
      return true;
    } else {
      return inner(request, responder);
    }
    responder.resolve("null");
    return true;
  };
}

}  // namespace

int main(int argc, char **argv) {
  // Only watching: the page is the product's own, with nothing of the probe's in it.
  std::vector<std::string> page_scripts;
  if (!std::getenv("QVN_PROBE_DIR")) page_scripts.emplace_back(kProbeScript);
  return program_main(
      argc, argv,
      RunOptions{.page_scripts = std::move(page_scripts), .wrap_dispatcher = wrap_dispatcher});
}
