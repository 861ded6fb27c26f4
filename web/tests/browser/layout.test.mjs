// The page's look in the real chromium: computed styles and geometry of the frame, the
// narrow layout, the minimum size, the CSS-only help tooltip and the state colours.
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

const rect = (page, selector) => page.$eval(selector, (el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
});

const style = (page, selector, props, pseudo = null) => page.$eval(selector, (el, [names, p]) => {
  const cs = getComputedStyle(el, p);
  return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()]));
}, [props, pseudo]);

// Ends running transitions so computed values are the final ones.
const settle = (page) => page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));

const GREEN = 'rgb(66, 245, 141)';
const AMBER = 'rgb(255, 173, 50)';

describe('frame and rails', () => {
  it('places the rails, the console and the corner block at 1280 × 760', async () => {
    const { page, close, errors } = await openPage(browser, { width: 1280, height: 760 });
    assert.deepEqual(await rect(page, '.perimeter-frame'), { left: 14, top: 14, right: 1266, bottom: 746, width: 1252, height: 732 });
    assert.deepEqual(await rect(page, '.topbar'), { left: 14, top: 14, right: 1266, bottom: 104, width: 1252, height: 90 });
    const vertical = await rect(page, '.vertical-wheel-control');
    assert.deepEqual([vertical.left, vertical.top, vertical.width, vertical.bottom], [1094, 104, 172, 642]);
    const horizontal = await rect(page, '.horizontal-wheel-control');
    assert.deepEqual([horizontal.left, horizontal.top, horizontal.width, horizontal.height], [14, 642, 1252, 104]);

    // The console is centred on the bar; the metrics hang 14 px left of it, centred on it.
    const anchor = await rect(page, '.button-console-anchor');
    assert.equal(anchor.width, 820);
    assert.equal(anchor.left - 14, 1266 - anchor.right);
    const metrics = await rect(page, '.top-metrics');
    assert.equal(metrics.width, 108);
    assert.equal(metrics.right, anchor.left - 14);
    assert.equal(metrics.top + metrics.height / 2, anchor.top + anchor.height / 2);

    const tiles = await page.$$eval('.button-event', (els) => els.map((e) => e.getBoundingClientRect()).map((r) => [r.width, r.height]));
    assert.equal(tiles.length, 12);
    assert.ok(tiles.every(([w, h]) => h === 60 && Math.abs(w - tiles[0][0]) < 0.05), JSON.stringify(tiles));
    assert.ok(Math.abs(tiles[0][0] * 12 + 6 * 11 - 820) < 0.1);
    const logo = await rect(page, '.brand-logo');
    assert.deepEqual([logo.width, logo.height], [49, 49]);

    const corner = await rect(page, '.corner-info');
    assert.deepEqual([corner.right, corner.bottom, corner.width], [1266, 746 - 22, 150]);
    const footer = await rect(page, '.app-footer');
    assert.deepEqual([footer.left, footer.right, footer.bottom, footer.height], [14 + 12, 1266 - 12, 746 - 5, 13]);

    const vTrack = await rect(page, '.raw-wheel-track-vertical');
    assert.equal(vTrack.width, 29);
    assert.ok(vTrack.height >= 140);
    const hTrack = await rect(page, '.raw-wheel-track-horizontal');
    assert.equal(hTrack.height, 29);
    assert.deepEqual(errors, []);
    await close();
  });

  it('declares palette, fonts and the shell look', async () => {
    const { page, close } = await openPage(browser);
    const root = await style(page, 'html', ['--green', '--cyan', '--amber', '--muted', '--mono', 'color', 'background-color', 'font-synthesis', 'text-rendering', 'overflow']);
    assert.deepEqual(root, {
      '--green': '#42f58d', '--cyan': '#20c9f5', '--amber': '#ffad32', '--muted': '#71837a',
      '--mono': '"Cascadia Mono", "Consolas", monospace',
      color: 'rgb(237, 247, 240)', 'background-color': 'rgb(7, 10, 8)', 'font-synthesis': 'none',
      'text-rendering': 'geometricprecision', overflow: 'hidden',
    });
    assert.equal((await style(page, 'body', ['font-family']))['font-family'], '"Segoe UI", "Microsoft YaHei UI", sans-serif');
    assert.equal((await style(page, '.app-shell', ['user-select']))['user-select'], 'none');
    const noise = await style(page, '.app-shell', ['background-image', 'opacity', 'pointer-events', 'background-size', 'z-index'], '::before');
    assert.match(noise['background-image'], /feTurbulence type='fractalNoise' baseFrequency='\.8' numOctaves='3' stitchTiles='stitch'/);
    assert.deepEqual([noise.opacity, noise['pointer-events'], noise['background-size'], noise['z-index']], ['0.11', 'none', '180px 180px', '0']);
    const stage = await style(page, '.canvas-stage', ['z-index', 'background-size', 'box-shadow']);
    assert.deepEqual(stage, { 'z-index': '1', 'background-size': '80px 80px, 80px 80px, 16px 16px, 16px 16px, auto', 'box-shadow': 'rgba(14, 49, 30, 0.06) 0px 0px 110px 0px inset' });
    const canvas = await style(page, '#trace-canvas', ['display', 'touch-action']);
    assert.deepEqual(canvas, { display: 'block', 'touch-action': 'none' });
    assert.deepEqual(await rect(page, '#trace-canvas'), { left: 0, top: 0, right: 1280, bottom: 760, width: 1280, height: 760 });
    await close();
  });
});

describe('narrow layout', () => {
  // The narrow values hold up to and including 1050 CSS px.
  const CASES = [
    { width: 1050, edge: 10, top: 80, side: 148, bottom: 92, tile: 54, logo: 43, brand: 50, value: '24px', gap: '4px', anchor: 1030 - 440, onlyToggle: true },
    { width: 1051, edge: 14, top: 90, side: 172, bottom: 104, tile: 60, logo: 49, brand: 58, value: '26px', gap: '6px', anchor: 1051 - 28 - 430, onlyToggle: false },
  ];
  for (const c of CASES) {
    it(`${c.width} CSS px uses the ${c.onlyToggle ? 'narrow' : 'default'} sizes`, async () => {
      const { page, close } = await openPage(browser, { width: c.width, height: 700 });
      assert.equal((await style(page, '.app-shell', ['--edge']))['--edge'], `${c.edge}px`);
      const frame = await rect(page, '.perimeter-frame');
      assert.deepEqual([frame.left, frame.top], [c.edge, c.edge]);
      assert.equal((await rect(page, '.topbar')).height, c.top);
      assert.equal((await rect(page, '.vertical-wheel-control')).width, c.side);
      assert.equal((await rect(page, '.horizontal-wheel-control')).height, c.bottom);
      assert.equal((await rect(page, '.button-event')).height, c.tile);
      const logo = await rect(page, '.brand-logo');
      assert.deepEqual([logo.width, logo.height], [c.logo, c.logo]);
      assert.equal((await rect(page, '.brand')).width, c.brand);
      assert.equal((await style(page, '#observed-rate', ['font-size']))['font-size'], c.value);
      assert.equal((await style(page, '.button-console', ['column-gap']))['column-gap'], c.gap);
      assert.equal((await rect(page, '.button-console-anchor')).width, c.anchor);

      const shown = await page.$$eval('.session-state > *', (els) => els.map((e) => [e.classList[0] ?? e.tagName, e.getClientRects().length > 0]));
      assert.deepEqual(shown, [['status-dot', !c.onlyToggle], ['DIV', !c.onlyToggle], ['language-toggle', true]]);
      await close();
    });
  }
});

describe('session state', () => {
  // Every status text, in both languages, stays whole and clear of the centred console.
  for (const width of [1051, 1280]) {
    it(`never reaches under the console at ${width} CSS px`, async () => {
      const { page, close } = await openPage(browser, { width, bridge: { get_capture_snapshot: { pending: true } } });
      const texts = ['RECEIVING', 'WAITING FOR MOTION', 'CAPTURE ERROR', 'INPUT MONITORING REQUIRED', '接收中', '等待移动', '捕获错误', '需要输入监控权限'];
      for (const text of texts) {
        const m = await page.$eval('#capture-status', (el, t) => {
          el.textContent = t;
          const anchor = document.querySelector('.button-console-anchor').getBoundingClientRect();
          const dot = document.getElementById('status-dot').getBoundingClientRect();
          const bar = document.querySelector('.topbar').getBoundingClientRect();
          const toggle = document.getElementById('language-toggle').getBoundingClientRect();
          const r = el.getBoundingClientRect();
          return { anchorRight: anchor.right, dotLeft: dot.left, toggleRight: toggle.right, barRight: bar.right, textRight: r.right, clipped: el.scrollWidth > el.clientWidth };
        }, text);
        assert.ok(m.dotLeft >= m.anchorRight, `${text}: ${JSON.stringify(m)}`);
        assert.ok(m.textRight <= m.toggleRight && m.toggleRight <= m.barRight - 13, `${text}: ${JSON.stringify(m)}`);
        assert.equal(m.clipped, false, text);
      }
      await close();
    });
  }
});

describe('minimum size', () => {
  it('keeps 900 × 600 in a smaller window, clipped and without scroll bars', async () => {
    const { page, close } = await openPage(browser, { width: 700, height: 480 });
    const shell = await rect(page, '.app-shell');
    assert.deepEqual([shell.left, shell.top, shell.width, shell.height], [0, 0, 900, 600]);
    const doc = await page.evaluate(() => {
      const s = document.scrollingElement;
      return {
        scroll: [s.scrollWidth, s.scrollHeight],
        scrollbars: [innerWidth - document.documentElement.clientWidth, innerHeight - document.documentElement.clientHeight],
        body: getComputedStyle(document.body).overflow,
        app: getComputedStyle(document.getElementById('app')).overflow,
      };
    });
    assert.deepEqual(doc, { scroll: [700, 480], scrollbars: [0, 0], body: 'hidden', app: 'hidden' });
    // The wheel won't scroll the clipped part into view either.
    await page.mouse.move(300, 300);
    await page.mouse.wheel(400, 400);
    await page.waitForTimeout(100);
    assert.deepEqual(await page.evaluate(() => [scrollX, scrollY, document.getElementById('app').scrollTop]), [0, 0, 0]);
    await close();
  });
});

describe('clear-help tooltip', () => {
  const tip = (page) => style(page, '#clear-help-message', ['visibility', 'opacity', 'pointer-events', 'transform']);
  const HIDDEN = { visibility: 'hidden', opacity: '0', 'pointer-events': 'none', transform: 'matrix(1, 0, 0, 1, 0, 4)' };
  const SHOWN = { visibility: 'visible', opacity: '1', 'pointer-events': 'auto', transform: 'matrix(1, 0, 0, 1, 0, 0)' };

  it('is styled and placed above the switch row', async () => {
    const { page, close } = await openPage(browser);
    const s = await style(page, '#clear-help-message', ['width', 'padding', 'color', 'background-color', 'border-left', 'font-size', 'font-weight', 'line-height', 'font-family', 'transition-property', 'transition-duration', 'transition-timing-function', 'z-index']);
    assert.deepEqual(s, {
      width: '292px', padding: '10px 12px', color: 'rgb(168, 185, 174)', 'background-color': 'rgba(9, 15, 11, 0.99)',
      'border-left': `2px solid ${GREEN}`, 'font-size': '10px', 'font-weight': '400', 'line-height': '15px',
      'font-family': '"Segoe UI", "Microsoft YaHei UI", sans-serif',
      'transition-property': 'opacity, transform', 'transition-duration': '0.14s, 0.14s',
      'transition-timing-function': 'ease, ease', 'z-index': '8',
    });
    await page.hover('#clear-help-button');
    await settle(page);
    const row = await rect(page, '.auto-trace-toggle');
    const box = await rect(page, '#clear-help-message');
    assert.deepEqual([box.right, box.bottom], [row.right, row.bottom - 30]);
    const button = await style(page, '#clear-help-button', ['color', 'background-color', 'outline-style']);
    assert.deepEqual(button, { color: 'rgb(6, 16, 8)', 'background-color': GREEN, 'outline-style': 'none' });
    await close();
  });

  it('shows while the button is hovered, not while the tooltip is, and hides at once', async () => {
    const { page, close } = await openPage(browser);
    assert.deepEqual(await tip(page), HIDDEN);
    await page.hover('#clear-help-button');
    assert.equal((await tip(page)).visibility, 'visible'); // visible from the first frame
    await settle(page);
    assert.deepEqual(await tip(page), SHOWN);

    // Onto the tooltip itself: the button is no longer hovered, so it goes.
    const box = await rect(page, '#clear-help-message');
    await page.mouse.move(box.left + 40, box.top + 10);
    assert.equal((await tip(page)).visibility, 'hidden'); // not faded: gone at once
    await settle(page);
    assert.deepEqual(await tip(page), HIDDEN);
    await close();
  });

  it('shows on keyboard focus of the button but not after a mouse click once the pointer leaves', async () => {
    const { page, close } = await openPage(browser);
    for (let i = 0; i < 6 && (await page.evaluate(() => document.activeElement.id)) !== 'clear-help-button'; i++) {
      await page.keyboard.press('Tab');
    }
    assert.equal(await page.evaluate(() => document.activeElement.id), 'clear-help-button');
    await settle(page);
    assert.deepEqual(await tip(page), SHOWN);
    await page.keyboard.press('Shift+Tab');
    assert.equal((await tip(page)).visibility, 'hidden');

    await page.click('#clear-help-button');
    await page.mouse.move(600, 400);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'clear-help-button');
    assert.equal((await tip(page)).visibility, 'hidden');
    await close();
  });
});

describe('state colours', () => {
  async function showSnapshot(page, snapshot, until) {
    await page.evaluate((s) => { window.__quorvaneFake.results.get_capture_snapshot = s; }, snapshot);
    await page.waitForFunction(until);
    await settle(page);
  }

  it('DPI readout: dim, amber when connected, glowing when live', async () => {
    const { page, close } = await openPage(browser, { storage: { 'quorvane-language': 'en' } });
    const dpi = () => style(page, '#dpi-value', ['color', 'text-shadow', 'transition-duration']);
    const s0 = await dpi();
    assert.deepEqual(s0, { color: 'rgb(88, 103, 94)', 'text-shadow': 'none', 'transition-duration': '0.16s, 0.16s' });

    await showSnapshot(page, emptySnapshot({ dpi: null, dpi_connected: true }),
      () => document.querySelector('.dpi-section').title === 'DPI PORT CONNECTED · WAITING FOR DATA');
    assert.equal(await page.textContent('#dpi-value'), '—');
    assert.deepEqual(await dpi(), { color: AMBER, 'text-shadow': 'none', 'transition-duration': '0.16s, 0.16s' });

    await showSnapshot(page, emptySnapshot({ dpi: 1600, dpi_connected: false }),
      () => document.getElementById('dpi-value').textContent === '1600');
    assert.deepEqual(await dpi(), { color: 'rgb(88, 103, 94)', 'text-shadow': 'rgba(255, 173, 50, 0.2) 0px 0px 14px', 'transition-duration': '0.16s, 0.16s' });
    assert.equal(await page.getAttribute('.dpi-section', 'title'), 'DPI DATA RECEIVED');

    await showSnapshot(page, emptySnapshot({ dpi: 3200, dpi_connected: true }),
      () => document.getElementById('dpi-value').textContent === '3200');
    assert.deepEqual(await dpi(), { color: AMBER, 'text-shadow': 'rgba(255, 173, 50, 0.2) 0px 0px 14px', 'transition-duration': '0.16s, 0.16s' });
    await close();
  });

  it('status dot: grey, armed, live (live wins), and a pressed tile', async () => {
    const { page, close } = await openPage(browser);
    const dot = (classes) => page.$eval('#status-dot', (el, cls) => {
      const saved = el.className;
      el.className = ['status-dot', ...cls].join(' ');
      const cs = getComputedStyle(el);
      const out = [cs.backgroundColor, cs.boxShadow];
      el.className = saved;
      return out;
    }, classes);
    assert.deepEqual(await dot([]), ['rgb(74, 85, 79)', 'rgba(74, 85, 79, 0.11) 0px 0px 0px 5px']);
    assert.deepEqual(await dot(['armed']), ['rgb(195, 164, 74)', 'rgba(195, 164, 74, 0.1) 0px 0px 0px 5px']);
    const live = [GREEN, 'rgba(66, 245, 141, 0.11) 0px 0px 0px 5px, rgba(66, 245, 141, 0.55) 0px 0px 15px 0px'];
    assert.deepEqual(await dot(['live']), live);
    assert.deepEqual(await dot(['armed', 'live']), live);
    assert.deepEqual(await rect(page, '#status-dot').then((r) => [r.width, r.height]), [9, 9]);

    // Through the engine: an active snapshot with the left button down.
    const left = emptySnapshot({ active: true, metrics: { buttons: { left: true, middle: false, right: false, x1: false, x2: false } } });
    await showSnapshot(page, left, () => document.querySelector('[data-button="left"]').classList.contains('pressed'));
    assert.deepEqual(await page.$eval('#status-dot', (el) => [...el.classList]), ['status-dot', 'armed', 'live']);
    assert.deepEqual(await style(page, '#status-dot', ['background-color']), { 'background-color': GREEN });
    const tile = await style(page, '[data-button="left"]', ['background-color', 'border-top-color', 'box-shadow', 'transition-duration']);
    assert.deepEqual(tile, {
      'background-color': GREEN, 'border-top-color': GREEN, 'box-shadow': 'rgba(66, 245, 141, 0.28) 0px 0px 22px 0px',
      'transition-duration': '0.1s, 0.1s, 0.1s, 0.1s',
    });
    assert.deepEqual(await style(page, '[data-button="left"] i', ['color']), { color: 'rgb(6, 16, 8)' });
    assert.deepEqual(await style(page, '[data-button="left"]', ['background-color'], '::before'), { 'background-color': 'rgb(239, 255, 244)' });
    assert.deepEqual(await style(page, '[data-button="middle"]', ['background-image']), {
      'background-image': 'linear-gradient(155deg, rgba(31, 44, 36, 0.72), rgba(12, 18, 14, 0.92))',
    });
    const reserved = await style(page, '.button-event.reserved', ['opacity', 'background-color', 'background-image']);
    assert.deepEqual(reserved, { opacity: '0.5', 'background-color': 'rgba(14, 20, 16, 0.74)', 'background-image': 'none' });
    const dotBox = await page.$eval('.button-event.reserved', (el) => {
      const t = el.getBoundingClientRect();
      const cs = getComputedStyle(el, '::after');
      return [cs.width, cs.height, cs.right, cs.bottom, cs.backgroundColor, t.width > 0];
    });
    assert.deepEqual(dotBox, ['3px', '3px', '5px', '4px', 'rgb(83, 99, 90)', true]);
    await close();
  });
});

describe('wheel tracks', () => {
  // A quiet engine: no readout refresh resets what the tests set on the tracks.
  const quiet = { bridge: { get_capture_snapshot: { pending: true } } };

  it('clamps the marker 5.5 px inside the track ends and overhangs by 4 px', async () => {
    const { page, close } = await openPage(browser, quiet);
    const place = async (marker, position) => {
      await page.$eval(marker, (el, p) => el.style.setProperty('--marker-position', p), position);
      await settle(page);
    };
    const inner = (track) => page.$eval(track, (el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top + el.clientTop, left: r.left + el.clientLeft, width: r.width - 2 * el.clientLeft, height: r.height - 2 * el.clientTop, outer: r.toJSON() };
    });
    const v = await inner('.raw-wheel-track-vertical');
    for (const [position, centre] of [['0%', 5.5], ['50%', v.height / 2], ['100%', v.height - 5.5], ['25%', v.height / 4], ['-20%', 5.5]]) {
      await place('#wheel-raw-marker', position);
      const m = await rect(page, '#wheel-raw-marker');
      assert.ok(Math.abs(m.top + m.height / 2 - v.top - centre) < 0.01, `${position}: ${m.top}`);
      assert.deepEqual([m.height, m.left, m.right], [11, v.outer.left - 4, v.outer.right + 4]);
    }
    const h = await inner('.raw-wheel-track-horizontal');
    for (const [position, centre] of [['0%', 5.5], ['75%', h.width * 0.75], ['100%', h.width - 5.5]]) {
      await place('#side-wheel-raw-marker', position);
      const m = await rect(page, '#side-wheel-raw-marker');
      assert.ok(Math.abs(m.left + m.width / 2 - h.left - centre) < 0.01, `${position}: ${m.left + m.width / 2 - h.left} vs ${centre}`);
      assert.deepEqual([m.width, m.top, m.bottom], [11, h.outer.top - 4, h.outer.bottom + 4]);
    }
    assert.deepEqual(await style(page, '#wheel-raw-marker', ['transition', 'z-index', 'border-radius', 'box-shadow']), {
      transition: 'top 0.16s', 'z-index': '2', 'border-radius': '5px', 'box-shadow': 'rgba(66, 245, 141, 0.64) 0px 0px 12px 0px',
    });
    assert.equal((await style(page, '#side-wheel-raw-marker', ['transition'])).transition, 'left 0.16s');
    await close();
  });

  it('draws tick lines at the end of every --tick-spacing period and one centre line', async () => {
    const { page, close } = await openPage(browser, quiet);
    // Hide marker and value so only the track's own background is in the picture.
    await page.addStyleTag({ content: '.raw-wheel-track i, .track-raw-value { display: none }' });
    await page.$eval('.raw-wheel-track-vertical', (el) => el.style.setProperty('--tick-spacing', '20.00px'));
    const track = await page.$eval('.raw-wheel-track-vertical', (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left + el.clientLeft, y: r.top + el.clientTop, h: el.clientHeight };
    });
    const png = await page.screenshot({ clip: { x: track.x + 3, y: track.y, width: 1, height: track.h } });
    const rows = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = new OffscreenCanvas(img.width, img.height);
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, 1, img.height).data;
      return Array.from({ length: img.height }, (_, y) => d[4 * y] + d[4 * y + 1] + d[4 * y + 2]);
    }, png.toString('base64'));
    const base = Math.min(...rows);
    const bright = rows.map((v, y) => [v, y]).filter(([v]) => v > base + 20).map(([, y]) => y);
    const centre = Math.floor(track.h / 2 - 0.5);
    const ticks = bright.filter((y) => Math.abs(y - centre) > 1);
    const expected = [];
    for (let y = 19; y < track.h; y += 20) if (Math.abs(y - centre) > 1) expected.push(y);
    assert.deepEqual(ticks, expected);
    assert.ok(bright.some((y) => Math.abs(y - centre) <= 1), 'centre line');
    await close();
  });
});
