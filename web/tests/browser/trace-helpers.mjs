// Helpers for the trace and gesture tests in the real chromium: snapshots fed one by one to the
// page's own polling chain, the page's own mouse-move values, and canvas pixels read back.
import { emptySnapshot } from './harness.mjs';

// Runs in the page before its scripts, after the harness's fake bridge: get_capture_snapshot
// answers from a queue while it holds snapshots, and the last mouse move is kept.
export function snapshotQueue() {
  const fake = window.__quorvaneFake;
  const state = { queue: [], polls: 0, drainedAt: -1, lastMove: null };
  window.__trace = state;
  const invoke = window.quorvane.invoke;
  window.quorvane.invoke = (command, args) => {
    if (command === 'get_capture_snapshot') {
      state.polls += 1;
      if (state.queue.length) {
        fake.calls.push([command, args]);
        const snapshot = state.queue.shift();
        if (!state.queue.length) state.drainedAt = state.polls;
        return Promise.resolve(snapshot);
      }
    }
    return invoke(command, args);
  };
  window.addEventListener('mousemove', (e) => {
    state.lastMove = { screenX: e.screenX, screenY: e.screenY, clientX: e.clientX, clientY: e.clientY };
  }, true);
}

/** Feeds snapshots to the page and waits until the poll after the last one has started. */
export async function feed(page, ...snapshots) {
  await page.evaluate((list) => window.__trace.queue.push(...list), snapshots);
  await page.waitForFunction(() => window.__trace.queue.length === 0 && window.__trace.polls > window.__trace.drainedAt);
}

/** A snapshot holding the given points; other keys as emptySnapshot, overridable. */
export function withPoints(points, extra = {}) {
  return emptySnapshot({ points, ...extra });
}

export function pt(x, y, ...held) {
  const buttons = { left: false, middle: false, right: false, x1: false, x2: false };
  for (const name of held) buttons[name] = true;
  return { dx: 0, dy: 0, screen_x: x, screen_y: y, buttons };
}

/** screenX − clientX and screenY − clientY of the page's last mouse move, or null. */
export async function lastMoveOffset(page) {
  const m = await page.evaluate(() => window.__trace.lastMove);
  return m && { x: m.screenX - m.clientX, y: m.screenY - m.clientY };
}

/** RGBA of the trace canvas at device pixels [[x, y], ...]. */
export function pixels(page, at) {
  return page.evaluate((list) => {
    const canvas = document.getElementById('trace-canvas');
    const ctx = canvas.getContext('2d');
    return list.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]);
  }, at);
}

/** The alpha values of one device-pixel column from y0 to y1 inclusive. */
export function alphaColumn(page, x, y0, y1) {
  return page.evaluate(([x, y0, y1]) => {
    const ctx = document.getElementById('trace-canvas').getContext('2d');
    const data = ctx.getImageData(x, y0, 1, y1 - y0 + 1).data;
    const out = [];
    for (let i = 3; i < data.length; i += 4) out.push(data[i]);
    return out;
  }, [x, y0, y1]);
}

/** Every non-transparent pixel count of the whole canvas. */
export function inkedPixels(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('trace-canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let n = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) n += 1;
    return n;
  });
}

/** "#rrggbb" of a pixel, or null when it is transparent; partial coverage keeps its colour. */
export function hex([r, g, b, a]) {
  if (a === 0) return null;
  return `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

/** True when the pixel shows the colour within the rounding of partly covered pixels. */
export function shows(pixel, color) {
  if (pixel[3] < 64) return false;
  const want = [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16));
  return want.every((v, i) => Math.abs(v - pixel[i]) <= 3);
}
