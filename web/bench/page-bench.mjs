// The page's own benchmark, in headless Debian chromium:
//   draw_points_133_ms / draw_points_8192_ms  median time of one drawSnapshotPoints call for a
//     snapshot of that many points (a wandering pointer with button changes); the *_raster_ms
//     figures add a one-pixel read-back, which forces chromium to rasterise the recorded strokes.
//   frame_133_ms  one display frame's own work at 8000 Hz: the reply text of a 133-point
//     snapshot decoded as the command bridge decodes it (JSON.parse), its points drawn and
//     rasterised, every frame; decode_133_ms the decoding alone, and frame_133_budget_pct that frame's share
//     of a 60 Hz frame (16.7 ms).
//   poll_loop_fps  polls per second that the page's frame chain holds over 5 s against a fake
//     bridge answering 133 new points per snapshot (an 8000 Hz mouse) and changing readouts;
//     raf_fps is the animation-frame rate chromium gave the page over the same 5 s, and
//     raf_intervals_below_frame_interval_pct the share of its frame-to-frame intervals that
//     measure under 1000/60 ms (frames the chain lets pass without polling).
// Prints "figure NAME VALUE UNIT" lines.
import { launchBrowser, openPage, startServer, webDir } from '../tests/browser/harness.mjs';

const POLL_SECONDS = 5;

// Runs in the page: a wandering pointer path with button changes, from a fixed seed.
function pathMaker() {
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const held = [['left'], ['left'], [], ['right'], ['left', 'right'], ['middle'], ['x1'], ['x2']];
  let x = 640;
  let y = 380;
  let vx = 2;
  let vy = 1;
  let n = 0;
  let buttons = held[0];
  return (count) => {
    const points = [];
    for (let i = 0; i < count; i++, n++) {
      vx = Math.max(-6, Math.min(6, vx + (random() - 0.5)));
      vy = Math.max(-6, Math.min(6, vy + (random() - 0.5)));
      x += vx;
      y += vy;
      if (x < 0 || x > 1280) vx = -vx;
      if (y < 0 || y > 760) vy = -vy;
      if (n % 97 === 0) buttons = held[Math.floor(random() * held.length)];
      const b = { left: false, middle: false, right: false, x1: false, x2: false };
      for (const name of buttons) b[name] = true;
      points.push({ dx: Math.round(vx), dy: Math.round(vy), screen_x: Math.round(x), screen_y: Math.round(y), buttons: b });
    }
    return points;
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function benchDraw(browser) {
  // trace.js imports nothing, so the source module runs as it is, next to a canvas box like
  // the page's (full window, ratio 1).
  const server = await startServer(webDir);
  const context = await browser.newContext({ viewport: { width: 1280, height: 760 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  await page.goto(`${server.origin}/bench-blank`);
  const results = await page.evaluate(async ([makePathSource]) => {
    document.documentElement.innerHTML =
      '<body style="margin:0"><canvas id="trace-canvas" style="display:block;width:100vw;height:100vh"></canvas>' +
      '<input type="checkbox" id="auto-trace"></body>';
    const trace = await import('/src/trace.js');
    trace.resizeCanvas();
    const makePath = new Function(`return (${makePathSource})`)()();
    // Chromium rounds performance.now() to 0.1 ms here, so calls are timed in batches.
    const ctx = document.getElementById('trace-canvas').getContext('2d');
    const out = {};
    for (const [count, pool, batch, batches] of [[133, 200, 50, 40], [8192, 20, 10, 30]]) {
      const snapshots = [];
      for (let i = 0; i < pool; i++) snapshots.push({ points: makePath(count), window_x: 0, window_y: 0, scale_factor: 1 });
      const plain = [];
      const raster = [];
      let next = 0;
      for (let b = -2; b < batches; b++) { // two warm-up batches
        const forceRaster = b % 2 !== 0;
        trace.clearTrace();
        ctx.getImageData(0, 0, 1, 1);
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) {
          trace.drawSnapshotPoints(snapshots[next]);
          next = (next + 1) % pool;
        }
        if (forceRaster) ctx.getImageData(0, 0, 1, 1);
        const perCall = (performance.now() - t0) / batch;
        if (b >= 0) (forceRaster ? raster : plain).push(perCall);
      }
      out[count] = { plain, raster };
    }
    // One frame at 8000 Hz as the page meets it: the reply's text, decoded, then drawn.
    const replies = [];
    for (let i = 0; i < 200; i++) {
      const value = { points: makePath(133), window_x: 0, window_y: 0, scale_factor: 1 };
      replies.push(JSON.stringify({ ok: true, value }));
    }
    const decode = [];
    const frame = [];
    let next = 0;
    for (let b = -2; b < 40; b++) {
      const draw = b % 2 !== 0;
      trace.clearTrace();
      ctx.getImageData(0, 0, 1, 1);
      const t0 = performance.now();
      for (let i = 0; i < 50; i++) {
        const snapshot = JSON.parse(replies[next]).value;
        next = (next + 1) % replies.length;
        if (draw) {
          trace.drawSnapshotPoints(snapshot);
          ctx.getImageData(0, 0, 1, 1); // each frame is rasterised before it is shown
        }
      }
      const perFrame = (performance.now() - t0) / 50;
      if (b >= 0) (draw ? frame : decode).push(perFrame);
    }
    out.frame = { decode, frame };
    return out;
  }, [pathMaker.toString()]);
  await context.close();
  await server.close();
  const { frame, ...draws } = results;
  return {
    ...Object.fromEntries(Object.entries(draws).map(([n, r]) => [n, { plain: median(r.plain), raster: median(r.raster) }])),
    frame: { decode: median(frame.decode), frame: median(frame.frame) },
  };
}

// Runs in the page before its scripts: the bridge answers like an 8000 Hz mouse.
function busyBridge(makePathSource) {
  const makePath = new Function(`return (${makePathSource})`)()();
  const fake = window.__quorvaneFake;
  let polls = 0;
  const bench = { polls: 0, frames: 0 };
  window.__bench = bench;
  const original = window.quorvane.invoke;
  window.quorvane.invoke = (command, args) => {
    if (command !== 'get_capture_snapshot') return original(command, args);
    polls += 1;
    bench.polls = polls;
    const snapshot = structuredClone(fake.results.get_capture_snapshot);
    snapshot.points = makePath(133);
    snapshot.observed_rate = 7990 + (polls % 20);
    snapshot.polling_rate = 8000;
    snapshot.active = true;
    snapshot.dpi = 1600;
    snapshot.dpi_connected = true;
    const m = snapshot.metrics;
    const last = snapshot.points[snapshot.points.length - 1];
    m.buttons = last.buttons;
    m.position = [last.screen_x, last.screen_y];
    m.max_x = 1280 + polls;
    m.max_y = 760 + polls;
    for (const key of Object.keys(m.button_counts)) m.button_counts[key] = polls * 3 + key.length;
    m.wheel_up_count = polls * 7;
    m.wheel_down_count = polls * 5;
    m.wheel_delta = ((polls * 37) % 600) - 300;
    m.side_wheel_left_count = polls;
    m.side_wheel_right_count = polls * 2;
    m.side_wheel_delta = ((polls * 53) % 400) - 200;
    return Promise.resolve(snapshot);
  };
}

async function benchPollLoop(browser) {
  const { page, close } = await openPage(browser, { initScript: `(${busyBridge})(${JSON.stringify(pathMaker.toString())})` });
  const result = await page.evaluate(async (seconds) => {
    // Let the page settle, then count polls and animation frames over the same span.
    await new Promise((r) => setTimeout(r, 500));
    let frames = 0;
    let running = true;
    let short = 0;
    let previous = null;
    const count = (t) => {
      frames += 1;
      if (previous !== null && t - previous < 1000 / 60) short += 1;
      previous = t;
      if (running) requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    const polls0 = window.__bench.polls;
    const t0 = performance.now();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    running = false;
    const elapsed = (performance.now() - t0) / 1000;
    return { polls: (window.__bench.polls - polls0) / elapsed, frames: frames / elapsed, short: (100 * short) / Math.max(1, frames - 1) };
  }, POLL_SECONDS);
  await close();
  return result;
}

const browser = await launchBrowser();
try {
  const draw = await benchDraw(browser);
  const loop = await benchPollLoop(browser);
  const f = (v) => v.toFixed(3);
  console.log(`figure draw_points_133_ms ${f(draw[133].plain)} ms`);
  console.log(`figure draw_points_8192_ms ${f(draw[8192].plain)} ms`);
  console.log(`figure draw_points_133_raster_ms ${f(draw[133].raster)} ms`);
  console.log(`figure draw_points_8192_raster_ms ${f(draw[8192].raster)} ms`);
  console.log(`figure decode_133_ms ${f(draw.frame.decode)} ms`);
  console.log(`figure frame_133_ms ${f(draw.frame.frame)} ms`);
  console.log(`figure frame_133_budget_pct ${((draw.frame.frame / (1000 / 60)) * 100).toFixed(1)} %`);
  console.log(`figure poll_loop_fps ${loop.polls.toFixed(1)} fps`);
  console.log(`figure raf_fps ${loop.frames.toFixed(1)} fps`);
  console.log(`figure raf_intervals_below_frame_interval_pct ${loop.short.toFixed(1)} %`);
} finally {
  await browser.close();
}
