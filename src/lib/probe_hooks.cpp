// The page-side probe of the end-to-end tests: what the page really gets back through the
// WebKitGTK bridge (results, rejections and their values) and from the asset scheme.
#include "lib/probe_hooks.h"

#include <cstdio>
#include <string>

namespace qvn::lib {
namespace {

// Runs at once if the page has loaded, otherwise on its load event, then waits 1.5 s. settle turns
// a rejection into { ok: false, error }, so a refused command becomes a recorded result and the
// probe goes on to the next one. Fifty snapshot requests are started together, and concurrent_ok
// counts those that resolved. The findings gather in r and leave in one final invoke, so a step
// that throws outside settle, such as a failed fetch, means no report.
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
  if (document.readyState === 'complete') probe();
  else window.addEventListener('load', () => probe());
})();)JS";

}  // namespace

void install_probe_hooks(RunParts &parts) {
  // Appended, so scripts already in the context stay in place ahead of the probe.
  parts.instrument_context = [](shell::AppContext &context) { context.extra_scripts.push_back(kProbeScript); };
  // Wraps the real dispatcher rather than replacing it: the returned closure takes ownership of
  // inner by move and keeps it for as long as the closure lives.
  parts.instrument_dispatcher = [](shell::CommandDispatcher inner) -> shell::CommandDispatcher {
    return [inner = std::move(inner)](shell::InvokeRequest &request, shell::Responder &responder) {
      // Other commands go to the real dispatcher and its answer comes back unchanged, so the probe
      // measures normal behaviour.
      if (request.command != "qvn_probe_report") return inner(request, responder);
      // The length is passed explicitly, so the text need not end in a null byte; %.*s takes it as
      // an int.
      std::printf("probe %.*s\n", static_cast<int>(request.args_json.size()), request.args_json.data());
      // Stdout is usually block-buffered when it is a pipe; without the flush a waiting test might
      // not see the line yet.
      std::fflush(stdout);
      // Answers with JSON null, which lets the page's last await finish.
      responder.resolve("null");
      return true;
    };
  };
}

}  // namespace qvn::lib
