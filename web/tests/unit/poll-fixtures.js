// The page with its real interface and engine in jsdom, a fake shell bridge, a hand-driven
// animation-frame clock and a recording canvas context.
import { vi } from 'vitest';
import { recordingContext } from './trace-fixtures.js';
import { fullSnapshot as snapshot } from '../snapshot-fixture.js';

const buttons = (held = []) => {
  const b = { left: false, middle: false, right: false, x1: false, x2: false };
  for (const name of held) b[name] = true;
  return b;
};

/** A complete snapshot; `metrics` overrides merge into the metrics record. */
export { snapshot };

export function point(x, y, ...held) {
  return { dx: 0, dy: 0, screen_x: x, screen_y: y, buttons: buttons(held) };
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * The fake window.quorvane. `answers[command]` is a value to resolve with, or a function of
 * the arguments returning a value or a promise. `calls` lists [command, args].
 */
export function fakeBridge() {
  const bridge = {
    calls: [],
    answers: {
      set_capture_enabled: null,
      clear_capture: null,
      get_capture_snapshot: () => snapshot(),
    },
    invoke(command, args) {
      bridge.calls.push([command, args]);
      const answer = bridge.answers[command];
      return Promise.resolve(typeof answer === 'function' ? answer(args) : answer);
    },
    count: (command) => bridge.calls.filter(([c]) => c === command).length,
  };
  return bridge;
}

/** Lets every pending promise reaction run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * Builds the real interface, installs the fakes and runs the engine's start-up (not awaited,
 * so a test can hold the start-up command). Modules are fresh for every page.
 */
export async function openPage({ bridge = fakeBridge(), ratio = 1, box = { width: 800, height: 600 } } = {}) {
  vi.resetModules();
  document.body.innerHTML = '<div id="app"></div>';
  const { buildInterface } = await import('../../src/dom.js');
  buildInterface(document.getElementById('app'));

  const canvas = document.getElementById('trace-canvas');
  const ctx = recordingContext();
  canvas.getContext = () => ctx;
  canvas.getBoundingClientRect = () => ({ left: 0, top: 0, x: 0, y: 0, right: box.width, bottom: box.height, ...box });
  vi.stubGlobal('devicePixelRatio', ratio);
  window.quorvane = bridge;

  const poll = await import('../../src/poll.js');
  const i18n = await import('../../src/i18n.js');
  const pending = [];
  poll.frameSource.request = (callback) => pending.push(callback);

  const controller = new AbortController();
  const started = poll.start({ signal: controller.signal });

  const $ = (id) => document.getElementById(id);
  return {
    poll, i18n, bridge, ctx, started, pending, $,
    close: () => controller.abort(),
    /** Runs the one requested frame callback with timestamp t and lets the poll finish. */
    async frame(t) {
      const callbacks = pending.splice(0);
      if (callbacks.length !== 1) throw new Error(`expected one requested frame, found ${callbacks.length}`);
      callbacks[0](t);
      await settle();
    },
    status: () => $('capture-status').textContent,
    key(type, init) {
      const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
      document.body.dispatchEvent(event);
      return event;
    },
  };
}
