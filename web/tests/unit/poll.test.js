// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fakeBridge, openPage, point, settle, snapshot } from './poll-fixtures.js';
import { strokes } from './trace-fixtures.js';

let page;
let consoleError;

beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  page?.close();
  page = undefined;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function started(options) {
  page = await openPage(options);
  await page.started;
  return page;
}

describe('start-up', () => {
  it('localises, arms the dot, waits for motion, enables capture, then starts the frame chain', async () => {
    const bridge = fakeBridge();
    const enable = deferred();
    bridge.answers.set_capture_enabled = () => enable.promise;
    page = await openPage({ bridge });
    expect(page.$('status-dot').classList.contains('armed')).toBe(true);
    expect(page.status()).toBe('等待移动');
    expect(page.$('language-toggle').textContent).toBe('EN');
    expect(bridge.calls).toEqual([['set_capture_enabled', { enabled: true }]]);
    // No frame before the answer.
    await settle();
    expect(page.pending).toHaveLength(0);
    enable.resolve(null);
    await page.started;
    expect(page.pending).toHaveLength(1);
  });

  it('reports a rejected start, shows the capture error and polls anyway', async () => {
    const bridge = fakeBridge();
    bridge.answers.set_capture_enabled = () => Promise.reject('no access');
    await started({ bridge });
    expect(consoleError).toHaveBeenCalledWith('Failed to start capture', 'no access');
    expect(page.status()).toBe('捕获错误');
    bridge.answers.get_capture_snapshot = () => snapshot({ active: true });
    await page.frame(150);
    expect(bridge.count('get_capture_snapshot')).toBe(1);
    // The first successful readout refresh replaces the error.
    expect(page.status()).toBe('接收中');
  });

  it('asks to disable capture when the page is about to unload, without waiting', async () => {
    const bridge = fakeBridge();
    await started({ bridge });
    bridge.answers.set_capture_enabled = () => Promise.reject('closing');
    window.dispatchEvent(new Event('beforeunload'));
    await settle();
    expect(bridge.calls.at(-1)).toEqual(['set_capture_enabled', { enabled: false }]);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('suppresses the context menu', async () => {
    await started();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
    page.$('trace-canvas').dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('frame chain', () => {
  it('polls once per 60 Hz frame, allowing for rounded timestamps, and never faster', async () => {
    const { bridge, frame } = await started();
    const polls = [];
    // 16.6 ms is a 60 Hz frame as chromium reports it; 8.3 ms frames (120 Hz) poll every other.
    for (const t of [10, 15.6, 16.6, 24.9, 33.2, 41.5, 49.8, 58.1, 66.4]) {
      await frame(t);
      polls.push(bridge.count('get_capture_snapshot'));
    }
    expect(polls).toEqual([0, 0, 1, 1, 2, 2, 3, 3, 4]);
    expect(page.pending).toHaveLength(1);
  });

  it('keeps one request outstanding: a slow answer holds the chain instead of queueing', async () => {
    const bridge = fakeBridge();
    const answer = deferred();
    bridge.answers.get_capture_snapshot = () => answer.promise;
    await started({ bridge });
    await page.frame(20);
    expect(bridge.count('get_capture_snapshot')).toBe(1);
    // No frame is requested while the answer is outstanding, so nothing can poll again.
    await settle();
    expect(page.pending).toHaveLength(0);
    answer.resolve(snapshot());
    await settle();
    expect(page.pending).toHaveLength(1);
    await page.frame(500);
    expect(bridge.count('get_capture_snapshot')).toBe(2);
  });

  it.each([
    [99.9, false],
    [100, true],
  ])('refreshes the readouts on the first poll at t = %s: %s', async (t, refreshed) => {
    const bridge = fakeBridge();
    bridge.answers.get_capture_snapshot = () => snapshot({ observed_rate: 1000 });
    await started({ bridge });
    await page.frame(t);
    expect(page.$('observed-rate').textContent).toBe(refreshed ? '1000' : '0');
    expect(page.i18n.lastSnapshot === null).toBe(!refreshed);
  });

  it('refreshes the readouts at most every 100 ms but draws every snapshot', async () => {
    const bridge = fakeBridge();
    let n = 0;
    bridge.answers.get_capture_snapshot = () => {
      n += 1;
      return snapshot({ observed_rate: n, points: [point(n, n, 'left')] });
    };
    await started({ bridge });
    const shown = [];
    for (const t of [20, 50, 120, 150, 200, 219.9, 240]) {
      await page.frame(t);
      shown.push(page.$('observed-rate').textContent);
    }
    expect(shown).toEqual(['0', '0', '3', '3', '3', '3', '7']);
    const drawn = strokes(page.ctx.ops).flatMap((s) => s.path);
    expect(drawn).toEqual([[1, 1], [1, 1], [2, 2], [2, 2], [3, 3], [3, 3], [4, 4], [4, 4], [5, 5], [5, 5], [6, 6], [6, 6], [7, 7]]);
  });
});

describe('clear signal', () => {
  it('clears the back end and the trace before drawing the snapshot that carries a new signal', async () => {
    const bridge = fakeBridge();
    const counted = { wheel_up_count: 4, wheel_delta: 500, button_counts: { ...snapshot().metrics.button_counts, left_down: 3 } };
    const queue = [
      snapshot({ points: [point(1, 1, 'left'), point(2, 2, 'left')], metrics: counted }),
      snapshot({ clear_signal: 1, points: [point(3, 3, 'left'), point(4, 4, 'left')], metrics: counted }),
      snapshot({ clear_signal: 1, metrics: { wheel_delta: 50 } }),
    ];
    bridge.answers.get_capture_snapshot = () => queue.shift();
    await started({ bridge });
    await page.frame(100);
    page.ctx.ops.length = 0;
    await page.frame(200);

    expect(bridge.calls.slice(1).map(([c]) => c)).toEqual(['get_capture_snapshot', 'get_capture_snapshot', 'clear_capture']);
    const clearAt = page.ctx.ops.findIndex(([n]) => n === 'clearRect');
    const drawAt = page.ctx.ops.findIndex(([n]) => n === 'lineTo');
    expect(clearAt).toBeGreaterThanOrEqual(0);
    expect(drawAt).toBeGreaterThan(clearAt);
    // The pen was lifted by the clear: the new points start afresh.
    expect(strokes(page.ctx.ops).map((s) => s.path)).toEqual([[[3, 3], [4, 4]]]);
    // The readouts of that poll still show the counts from before the clear.
    expect(page.$('left-down').textContent).toBe('3');
    expect(page.$('wheel-up-count').textContent).toBe('4');

    // The next refresh shows the cleared counts and the meter's range is back at 100.
    await page.frame(300);
    expect(page.$('left-down').textContent).toBe('0');
    expect(page.$('wheel-raw-marker').style.getPropertyValue('--marker-position')).toBe('25%');
    expect(bridge.count('clear_capture')).toBe(1);
  });

  it('clears on the first non-zero signal after load, once per new value', async () => {
    const bridge = fakeBridge();
    const signals = [7, 7, 8, 8];
    bridge.answers.get_capture_snapshot = () => snapshot({ clear_signal: signals.shift() });
    await started({ bridge });
    const clears = [];
    for (const t of [20, 40, 60, 80]) {
      await page.frame(t);
      clears.push(bridge.count('clear_capture'));
    }
    expect(clears).toEqual([1, 1, 2, 2]);
  });
});

describe('failed polls', () => {
  it('reports a failed snapshot request, shows the capture error until the next readout refresh, and keeps polling', async () => {
    const bridge = fakeBridge();
    const answers = [Promise.reject('bridge gone'), snapshot({ active: true }), snapshot({ active: true })];
    answers[0].catch(() => {});
    bridge.answers.get_capture_snapshot = () => answers.shift();
    await started({ bridge });
    await page.frame(20);
    expect(consoleError).toHaveBeenCalledWith('Capture polling failed', 'bridge gone');
    expect(page.status()).toBe('捕获错误');
    expect(page.pending).toHaveLength(1);
    // A poll without a readout refresh leaves the error in place.
    await page.frame(40);
    expect(page.status()).toBe('捕获错误');
    await page.frame(140);
    expect(page.status()).toBe('接收中');
  });

  it('skips drawing when the poll-triggered clear fails, and does not retry that signal', async () => {
    const bridge = fakeBridge();
    bridge.answers.get_capture_snapshot = () => snapshot({ clear_signal: 1, points: [point(1, 1, 'left'), point(2, 2, 'left')] });
    bridge.answers.clear_capture = () => Promise.reject('clear failed');
    await started({ bridge });
    await page.frame(20);
    expect(consoleError).toHaveBeenCalledWith('Capture polling failed', 'clear failed');
    expect(page.ctx.ops.filter(([n]) => n === 'lineTo' || n === 'clearRect')).toEqual([]);
    await page.frame(40);
    expect(bridge.count('clear_capture')).toBe(1);
    expect(page.ctx.ops.filter(([n]) => n === 'lineTo')).toHaveLength(1);
  });

  it('treats a snapshot that cannot be shown as a failed poll', async () => {
    const bridge = fakeBridge();
    bridge.answers.get_capture_snapshot = () => ({ points: [] });
    await started({ bridge });
    await page.frame(120);
    expect(consoleError).toHaveBeenCalledWith('Capture polling failed', expect.any(TypeError));
    expect(page.status()).toBe('捕获错误');
    expect(page.pending).toHaveLength(1);
  });
});

describe('updateReadouts', () => {
  it('shows every field of a snapshot', async () => {
    await started();
    const counts = {
      left_down: 1234567, left_up: 2, middle_down: 3, middle_up: 4, right_down: 5,
      right_up: 6, x1_down: 7, x1_up: 8, x2_down: 9, x2_up: 10,
    };
    page.poll.updateReadouts(snapshot({
      observed_rate: 8000, active: true, dpi: 1600, dpi_connected: true,
      metrics: {
        buttons: { left: true, middle: false, right: false, x1: false, x2: true },
        button_counts: counts,
        position: [-12, 3456], max_x: 2560, max_y: 1440,
        wheel_up_count: 12345, wheel_down_count: 2, wheel_delta: 25,
        side_wheel_left_count: 3, side_wheel_right_count: 45678, side_wheel_delta: -12000,
      },
    }));
    const fmt = (n) => n.toLocaleString();
    const text = (id) => page.$(id).textContent;
    expect([text('observed-rate'), text('cursor-position'), text('max-position'), text('dpi-value')])
      .toEqual(['8000', '[-12,3456]', '[2560,1440]', '1600']);
    expect([text('wheel-up-count'), text('wheel-down-count'), text('wheel-raw-value')]).toEqual([fmt(12345), '2', '25']);
    expect([text('side-wheel-left-count'), text('side-wheel-right-count'), text('side-wheel-raw-value')])
      .toEqual(['3', fmt(45678), fmt(-9999)]);
    expect(text('left-down')).toBe(fmt(1234567));
    expect(['left-up', 'middle-down', 'middle-up', 'right-down', 'right-up', 'x1-down', 'x1-up', 'x2-down', 'x2-up'].map(text))
      .toEqual(['2', '3', '4', '5', '6', '7', '8', '9', '10']);
    const pressed = [...document.querySelectorAll('.button-event[data-button]')]
      .filter((tile) => tile.classList.contains('pressed')).map((tile) => tile.dataset.button);
    expect(pressed).toEqual(['left', 'x2']);
    expect(page.$('status-dot').className).toBe('status-dot armed live');
    expect(page.status()).toBe('接收中');
    expect(page.i18n.lastSnapshot.observed_rate).toBe(8000);

    page.poll.updateReadouts(snapshot({ capture_permission: 'denied', active: true }));
    expect(document.querySelectorAll('.pressed')).toHaveLength(0);
    expect(page.status()).toBe('需要输入监控权限');

    // Unreadable mouse nodes: the same status, and a tooltip that says what is lost.
    page.poll.updateReadouts(snapshot({ capture_permission: 'denied', active: true, capture_access_reason: 'nodes_unreadable' }));
    expect(page.status()).toBe('需要输入监控权限');
    expect(page.$('capture-status').title).toBe(page.i18n.translations.zh.accessNodesUnreadable);
    page.poll.updateReadouts(snapshot({ active: true }));
    expect(page.$('capture-status').hasAttribute('title')).toBe(false);
  });
});

describe('unchanged readouts', () => {
  // Every text, attribute, class or custom property written again with its own value costs the
  // web view a style pass and a repaint, ten times a second, while nothing on screen changes.
  const mutationsOf = (run) => {
    const observer = new MutationObserver(() => {});
    observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    run();
    const records = observer.takeRecords();
    observer.disconnect();
    return records.map((r) => `${r.type} ${r.target.id || r.target.parentNode?.id || r.target.className} ${r.attributeName ?? ''}`);
  };

  it.each([
    ['idle, no DPI port', {}],
    ['moving with buttons held and a DPI value', {
      observed_rate: 1000, active: true, dpi: 1600, dpi_connected: true,
      metrics: {
        buttons: { left: true, middle: false, right: true, x1: false, x2: false },
        position: [640, 380], max_x: 900, max_y: 700, wheel_up_count: 3, wheel_delta: 120,
        side_wheel_right_count: 2, side_wheel_delta: -40,
      },
    }],
    ['without input-monitoring access', { capture_permission: 'denied' }],
    ['mouse nodes unreadable', { capture_permission: 'denied', capture_access_reason: 'nodes_unreadable' }],
  ])('a refresh that repeats the last snapshot touches nothing: %s', async (_name, overrides) => {
    await started();
    page.poll.updateReadouts(snapshot(overrides));
    expect(mutationsOf(() => page.poll.updateReadouts(snapshot(overrides)))).toEqual([]);
  });

  it('a refresh writes only what changed', async () => {
    await started();
    page.poll.updateReadouts(snapshot());
    const changed = mutationsOf(() => page.poll.updateReadouts(snapshot({ observed_rate: 125, metrics: { position: [4, 5] } })));
    expect(changed.sort()).toEqual(['childList cursor-position ', 'childList observed-rate ']);
  });
});

describe('updateWheelMeter', () => {
  // Each row runs on the meter left by the rows before it.
  const rows = [
    // value, count sum, inverted, marker, range, ticks (tick base 15 vertical, 19 horizontal)
    [50, 1, true, '25%', 100, '15.00px'],
    [50, 1, false, '75%', 100, '19.00px'],
    [25, 2, false, '62.5%', 100, '19.00px'],
    [-250, 3, false, '0%', 250, '13.59px'],
    [-250, 3, true, '100%', 250, '10.73px'],
    [0, 4, false, '50%', 250, '13.59px'],
    [1000, 5, true, '0%', 1000, '7.50px'],
    [100, 5, false, '55%', 1000, '9.50px'],
    [100, 0, false, '100%', 100, '19.00px'], // the counts fell: back to the base range
    [9999, 1, true, '0%', 9999, '5.00px'],
    [-20000, 1, false, '0%', 9999, '6.33px'],
    [1, 1, false, `${50 + (1 / 9999) * 50}%`, 9999, '6.33px'],
  ];
  it('positions marker and ticks through a sequence of values', async () => {
    await started();
    const meter = { range: 100, previousTotalCount: 0 };
    const track = document.createElement('div');
    const marker = document.createElement('i');
    const seen = rows.map(([value, sum, inverted]) => {
      const result = page.poll.updateWheelMeter(value, sum, meter, track, marker, inverted ? 15 : 19, inverted);
      return [value, sum, inverted, marker.style.getPropertyValue('--marker-position'), meter.range,
        track.style.getPropertyValue('--tick-spacing'), result];
    });
    expect(seen).toEqual(rows.map((r) => [...r, Math.max(-9999, Math.min(9999, r[0]))]));
  });

  it('shows 9999 in locale format with the vertical marker at the top', async () => {
    const bridge = fakeBridge();
    bridge.answers.get_capture_snapshot = () => snapshot({ metrics: { wheel_delta: 9999, wheel_up_count: 1 } });
    await started({ bridge });
    await page.frame(100);
    expect(page.$('wheel-raw-value').textContent).toBe((9999).toLocaleString());
    expect(page.$('wheel-raw-marker').style.getPropertyValue('--marker-position')).toBe('0%');
    expect(document.querySelector('.raw-wheel-track-vertical').style.getPropertyValue('--tick-spacing')).toBe('5.00px');
  });
});
