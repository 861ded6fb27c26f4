// The page engine in the real chromium: start-up, readouts from a snapshot in the browser's
// own locale, failure reporting and the unload-time disable.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { emptySnapshot, launchBrowser, openPage } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

describe('readouts', () => {
  it('show a snapshot: plain rate and positions, grouped counts, meters, tiles and status', async () => {
    const snapshot = emptySnapshot({
      observed_rate: 8000, active: true, dpi: 3200, dpi_connected: true,
      metrics: {
        buttons: { left: false, middle: true, right: false, x1: false, x2: false },
        button_counts: {
          left_down: 1234567, left_up: 1234566, middle_down: 1, middle_up: 0, right_down: 0,
          right_up: 0, x1_down: 0, x1_up: 0, x2_down: 0, x2_up: 0,
        },
        position: [12345, -6], max_x: 12345, max_y: 2160,
        wheel_delta: 50, wheel_up_count: 23456, wheel_down_count: 1,
        side_wheel_delta: -250, side_wheel_left_count: 2, side_wheel_right_count: 0,
      },
    });
    const { page, close } = await openPage(browser, { bridge: { get_capture_snapshot: snapshot } });
    await page.waitForFunction(() => document.getElementById('observed-rate').textContent === '8000');
    const grouped = (n) => page.evaluate((v) => v.toLocaleString(), n);
    const got = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const prop = (el, name) => el.style.getPropertyValue(name);
      return {
        position: $('cursor-position').textContent,
        max: $('max-position').textContent,
        dpi: $('dpi-value').textContent,
        counts: [$('left-down').textContent, $('left-up').textContent, $('wheel-up-count').textContent],
        markers: [prop($('wheel-raw-marker'), '--marker-position'), prop($('side-wheel-raw-marker'), '--marker-position')],
        ticks: [prop(document.querySelector('.raw-wheel-track-vertical'), '--tick-spacing'),
          prop(document.querySelector('.raw-wheel-track-horizontal'), '--tick-spacing')],
        raw: [$('wheel-raw-value').textContent, $('side-wheel-raw-value').textContent],
        pressed: [...document.querySelectorAll('.button-event.pressed')].map((t) => t.dataset.button),
        dot: $('status-dot').className,
      };
    });
    assert.deepEqual(got, {
      position: '[12345,-6]',
      max: '[12345,2160]',
      dpi: '3200',
      counts: [await grouped(1234567), await grouped(1234566), await grouped(23456)],
      markers: ['25%', '0%'],
      ticks: ['15.00px', '13.59px'],
      raw: ['50', await grouped(-250)],
      pressed: ['middle'],
      dot: 'status-dot armed live',
    });
    assert.equal(await text(page, 'capture-status'), '接收中');
    await close();
  });
});

// Runs in the page before its scripts: keeps every console error as one line of text.
function collectConsoleErrors() {
  const original = console.error;
  window.__errors = [];
  console.error = (...args) => {
    window.__errors.push(args.map(String).join(' '));
    original(...args);
  };
}

describe('failures', () => {
  it('a rejected start is logged and shown, polling goes on, and the next refresh replaces it', async () => {
    // Errors are collected in the page from its first script on, so none can slip past.
    const { page, calls, close } = await openPage(browser, {
      bridge: { set_capture_enabled: { reject: 'access denied' }, get_capture_snapshot: { reject: 'not yet' } },
      waitForStart: false,
      initScript: collectConsoleErrors,
    });
    await page.waitForFunction(() => window.__quorvaneFake.calls.filter(([c]) => c === 'get_capture_snapshot').length >= 2);
    await page.waitForFunction(() => window.__errors.includes('Capture polling failed not yet'));
    assert.equal(await text(page, 'capture-status'), '捕获错误');
    assert.deepEqual((await calls())[0], ['set_capture_enabled', { enabled: true }]);

    await page.evaluate((s) => { window.__quorvaneFake.results.get_capture_snapshot = s; }, emptySnapshot());
    await page.waitForFunction(() => document.getElementById('capture-status').textContent === '等待移动');
    await close();
  });

  it('logs "Failed to start capture" with the error', async () => {
    const { page, close } = await openPage(browser, {
      waitForStart: false,
      initScript: collectConsoleErrors,
      bridge: { set_capture_enabled: { reject: 'access denied' } },
    });
    await page.waitForFunction(() => window.__errors.length > 0);
    assert.deepEqual(await page.evaluate(() => window.__errors), ['Failed to start capture access denied']);
    await close();
  });
});

describe('unload', () => {
  it('asks to disable capture when the page goes away', async () => {
    const { page, close } = await openPage(browser, {
      initScript: () => {
        // Calls made while the page unloads are kept in session storage, which survives a reload.
        const invoke = window.quorvane.invoke;
        window.quorvane.invoke = (command, args) => {
          if (command === 'set_capture_enabled') {
            const kept = JSON.parse(sessionStorage.getItem('enable-calls') || '[]');
            kept.push(args.enabled);
            sessionStorage.setItem('enable-calls', JSON.stringify(kept));
          }
          return invoke(command, args);
        };
      },
    });
    await page.reload();
    await page.waitForFunction(() => document.getElementById('capture-status').textContent !== 'READY');
    assert.deepEqual(JSON.parse(await page.evaluate(() => sessionStorage.getItem('enable-calls'))), [true, false, true]);
    await close();
  });
});
