// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, fakeBridge, openPage, point, settle, snapshot } from './poll-fixtures.js';

let page;

afterEach(() => {
  page?.close();
  page = undefined;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function started(bridge = fakeBridge()) {
  page = await openPage({ bridge });
  await page.started;
  return page;
}

const SPACE = { code: 'Space', key: ' ' };

describe('Space clears', () => {
  it('on press and release, once however long it repeats, suppressing both default actions', async () => {
    const { bridge, key } = await started();
    const down = key('keydown', SPACE);
    const repeats = [1, 2, 3].map(() => key('keydown', { ...SPACE, repeat: true }));
    const up = key('keyup', SPACE);
    await settle();
    expect(bridge.count('clear_capture')).toBe(1);
    expect(down.defaultPrevented).toBe(true);
    expect(up.defaultPrevented).toBe(true);
    // Repeats are not the arming press; they are left alone.
    expect(repeats.some((e) => e.defaultPrevented)).toBe(false);
    // Released again without a new press: nothing.
    key('keyup', SPACE);
    await settle();
    expect(bridge.count('clear_capture')).toBe(1);
  });

  it.each([
    ['Alt', { altKey: true }, 0],
    ['Control', { ctrlKey: true }, 0],
    ['Meta', { metaKey: true }, 0],
    ['Shift', { shiftKey: true }, 1],
    ['no modifier', {}, 1],
  ])('with %s held: %s clears', async (_, modifiers, clears) => {
    const { bridge, key } = await started();
    const down = key('keydown', { ...SPACE, ...modifiers });
    const up = key('keyup', { ...SPACE, ...modifiers });
    await settle();
    expect(bridge.count('clear_capture')).toBe(clears);
    expect([down.defaultPrevented, up.defaultPrevented]).toEqual([clears === 1, clears === 1]);
  });

  it('goes by the physical key: other keys, and a space typed on another key, are left alone', async () => {
    const { bridge, key } = await started();
    const events = [
      key('keydown', { code: 'KeyA', key: 'a' }),
      key('keyup', { code: 'KeyA', key: 'a' }),
      key('keydown', { code: 'Numpad0', key: ' ' }),
      key('keyup', { code: 'Numpad0', key: ' ' }),
    ];
    await settle();
    expect(bridge.count('clear_capture')).toBe(0);
    expect(events.some((e) => e.defaultPrevented)).toBe(false);
  });

  it('is disarmed when the window loses focus', async () => {
    const { bridge, key } = await started();
    key('keydown', SPACE);
    window.dispatchEvent(new FocusEvent('blur'));
    const up = key('keyup', SPACE);
    await settle();
    expect(bridge.count('clear_capture')).toBe(0);
    expect(up.defaultPrevented).toBe(false);
  });

  it('empties the trace only once the back end has cleared', async () => {
    const bridge = fakeBridge();
    const cleared = deferred();
    bridge.answers.clear_capture = () => cleared.promise;
    const { key, ctx } = await started(bridge);
    key('keydown', SPACE);
    key('keyup', SPACE);
    await settle();
    expect(ctx.ops.filter(([n]) => n === 'clearRect')).toHaveLength(0);
    cleared.resolve(null);
    await settle();
    expect(ctx.ops.filter(([n]) => n === 'clearRect')).toHaveLength(1);
  });

  it('a failed keyboard clear shows nothing, keeps the trace and allows the next clear', async () => {
    const bridge = fakeBridge();
    bridge.answers.get_capture_snapshot = () => snapshot({ points: [point(1, 1, 'left'), point(2, 2, 'left')] });
    bridge.answers.clear_capture = () => Promise.reject('clear failed');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      const { key, ctx, status, frame } = await started(bridge);
      await frame(20);
      const before = status();
      key('keydown', SPACE);
      key('keyup', SPACE);
      await settle();
      expect(ctx.ops.filter(([n]) => n === 'clearRect')).toHaveLength(0);
      expect(status()).toBe(before);
      expect(consoleError).not.toHaveBeenCalled();
      key('keydown', SPACE);
      key('keyup', SPACE);
      await settle();
      expect(bridge.count('clear_capture')).toBe(2);
      await settle();
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });

  it('sends no second clear while a poll-triggered clear is outstanding', async () => {
    const bridge = fakeBridge();
    const cleared = deferred();
    bridge.answers.get_capture_snapshot = () => snapshot({ clear_signal: 1 });
    bridge.answers.clear_capture = () => cleared.promise;
    const { key, frame } = await started(bridge);
    await frame(20);
    expect(bridge.count('clear_capture')).toBe(1);
    key('keydown', SPACE);
    key('keyup', SPACE);
    await settle();
    expect(bridge.count('clear_capture')).toBe(1);
    cleared.resolve(null);
    await settle();
    // The chain goes on, and a later Space clears again.
    expect(page.pending).toHaveLength(1);
    key('keydown', SPACE);
    key('keyup', SPACE);
    await settle();
    expect(bridge.count('clear_capture')).toBe(2);
  });
});
