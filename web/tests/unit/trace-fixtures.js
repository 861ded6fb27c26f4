// A recording stand-in for the canvas 2D context (jsdom has none) and helpers that read the
// recording back as the strokes a real canvas would have drawn.
import { vi } from 'vitest';

export function recordingContext() {
  const ops = [];
  const state = {};
  const ctx = { ops };
  for (const name of ['beginPath', 'moveTo', 'lineTo', 'stroke', 'setTransform', 'clearRect', 'save', 'restore']) {
    ctx[name] = (...args) => ops.push([name, ...args]);
  }
  for (const prop of ['strokeStyle', 'lineWidth', 'lineCap', 'lineJoin', 'shadowColor', 'shadowBlur']) {
    Object.defineProperty(ctx, prop, {
      get: () => state[prop],
      set: (v) => {
        state[prop] = v;
        ops.push(['set', prop, v]);
      },
    });
  }
  return ctx;
}

/** The strokes in drawing order: colour and the points of the path that was stroked. */
export function strokes(ops) {
  const out = [];
  let color;
  let path = [];
  for (const [name, ...args] of ops) {
    if (name === 'set' && args[0] === 'strokeStyle') color = args[1];
    else if (name === 'beginPath') path = [];
    else if (name === 'moveTo' || name === 'lineTo') path.push([args[0], args[1]]);
    else if (name === 'stroke') out.push({ color, path });
  }
  return out;
}

/** Only the strokes that draw something (a path of one point draws nothing). */
export function visibleStrokes(ops) {
  return strokes(ops).filter((s) => s.path.length > 1);
}

/**
 * A fresh renderer over a canvas box of the given geometry, with the recording context.
 * Each call re-imports trace.js so its module state starts anew.
 */
export async function freshRenderer({ left = 0, top = 0, width = 800, height = 600, ratio = 1 } = {}) {
  vi.resetModules();
  document.body.innerHTML =
    '<canvas id="trace-canvas"></canvas><input type="checkbox" id="auto-trace">';
  const canvas = document.getElementById('trace-canvas');
  const box = { left, top, width, height };
  canvas.getBoundingClientRect = vi.fn(() => ({ ...box, right: left + width, bottom: top + height, x: left, y: top }));
  const ctx = recordingContext();
  canvas.getContext = vi.fn(() => ctx);
  vi.stubGlobal('devicePixelRatio', ratio);
  const trace = await import('../../src/trace.js');
  trace.resizeCanvas();
  ctx.ops.length = 0;
  return { trace, canvas, ctx, box, autoTrace: document.getElementById('auto-trace') };
}

const NO_BUTTONS = { left: false, middle: false, right: false, x1: false, x2: false };

/** A motion point at screen (x, y) with the named buttons held. */
export function pt(x, y, ...held) {
  const buttons = { ...NO_BUTTONS };
  for (const b of held) buttons[b] = true;
  return { dx: 0, dy: 0, screen_x: x, screen_y: y, buttons };
}

export function snap(points, extra = {}) {
  return { points, window_x: 0, window_y: 0, scale_factor: 1, ...extra };
}
