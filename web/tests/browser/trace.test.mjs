// The trace renderer in the real chromium: colours, continuity, pen lifts, sizing and the
// two point mappings, read back from the canvas pixels.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage } from './harness.mjs';
import {
  alphaColumn, feed, hex, inkedPixels, lastMoveOffset, pixels, pt, shows, snapshotQueue, withPoints,
} from './trace-helpers.mjs';

const GREEN = '#00ff00';
const BLUE = '#57a9ff';
const RED = '#ff7260';
const AMBER = '#ffb13b';
const ORANGE = '#ff8a3d';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function open(options = {}) {
  const opened = await openPage(browser, { initScript: snapshotQueue, ...options });
  return opened;
}

// The canvas fills the viewport; with window position 0 and scale 1 screen points are CSS px.
describe('trace colours', () => {
  it('draws each button, and auto trace, in its colour', async () => {
    const { page, close, errors } = await open();
    const cases = [
      [['left'], GREEN], [['middle'], BLUE], [['right'], RED], [['x1'], AMBER], [['x2'], ORANGE],
      [['left', 'right'], GREEN], [['middle', 'right'], BLUE], [['x1', 'x2'], AMBER],
    ];
    // Each case is a separate horizontal stroke, lifted from the previous by a point outside.
    const points = cases.flatMap(([held], i) => [pt(-5, 0), pt(100, 100 + 20 * i, ...held), pt(300, 100 + 20 * i, ...held)]);
    await feed(page, withPoints(points));
    // A line on an integer coordinate covers half of each of the two rows that meet there.
    const seen = await pixels(page, cases.map((_, i) => [200, 100 + 20 * i]));
    assert.deepEqual(seen.map((p, i) => shows(p, cases[i][1])), cases.map(() => true), JSON.stringify(seen.map(hex)));

    // Auto trace through the real switch (the click is a mouse move: offset mapping from here).
    await page.check('#auto-trace');
    const off = await lastMoveOffset(page);
    await feed(page, withPoints([pt(-5, 0), pt(100 + off.x, 400 + off.y), pt(300 + off.x, 400 + off.y, 'right')]));
    assert.ok(shows((await pixels(page, [[200, 400]]))[0], GREEN));
    assert.deepEqual(errors, []);
    await close();
  });

  it('draws a segment in the colour of its second point, and nothing into a buttonless point', async () => {
    const { page, close } = await open();
    await feed(page, withPoints([
      pt(100, 100, 'left'), pt(200, 100, 'right'), pt(300, 100, 'left'), pt(400, 100), pt(500, 100, 'middle'),
    ]));
    const [a, b, c, d] = await pixels(page, [[150, 100], [250, 100], [350, 100], [450, 100]]);
    assert.ok(shows(a, RED), hex(a));
    assert.ok(shows(b, GREEN), hex(b));
    assert.equal(c[3], 0, 'a segment into a buttonless point is not drawn');
    assert.ok(shows(d, BLUE), hex(d));
    await close();
  });
});

describe('pen', () => {
  it('continues across snapshots and never bridges a stretch outside the canvas', async () => {
    const { page, close } = await open();
    const width = await page.evaluate(() => document.getElementById('trace-canvas').getBoundingClientRect().width);
    await feed(page, withPoints([pt(100, 100, 'left'), pt(200, 100, 'left')]));
    await feed(page, withPoints([pt(300, 100, 'left')]));
    await feed(page, withPoints([pt(400, 100, 'left'), pt(-0.5, 100, 'left'), pt(500, 100, 'left'), pt(600, 100, 'left')]));
    // The right edge itself is inside.
    await feed(page, withPoints([pt(width - 100, 200, 'left'), pt(width, 200, 'left'), pt(width - 50, 300, 'left')]));
    const [s1, s2, s3, gap, s4, edge, down] = await pixels(page, [
      [150, 100], [250, 100], [350, 100], [450, 100], [550, 100], [width - 50, 200], [width - 25, 250],
    ]);
    assert.ok([s1, s2, s3, s4].every((p) => shows(p, GREEN)));
    assert.equal(gap[3], 0, 'no bridge across the point at x = -0.5');
    assert.ok(shows(edge, GREEN), 'segment to x = canvasWidth');
    assert.ok(down[3] > 0, 'the pen stayed down at the right edge');
    await close();
  });

  it('a window resize empties the trace and lifts the pen', async () => {
    const { page, close } = await open();
    await feed(page, withPoints([pt(100, 100, 'left'), pt(200, 100, 'left')]));
    assert.ok((await inkedPixels(page)) > 0);
    await page.setViewportSize({ width: 1200, height: 700 });
    await page.waitForFunction(() => document.getElementById('trace-canvas').width === 1200);
    assert.equal(await inkedPixels(page), 0);
    await feed(page, withPoints([pt(300, 100, 'left')]));
    assert.equal(await inkedPixels(page), 0, 'the first point after a resize only puts the pen down');
    await close();
  });
});

describe('canvas sizing', () => {
  it('sizes the backing store by the device pixel ratio, halves rounded up', async () => {
    const { page, close } = await open({ deviceScaleFactor: 2 });
    await page.addStyleTag({ content: '#trace-canvas { width: 1000.5px !important; height: 700.25px !important; }' });
    await page.evaluate(() => window.dispatchEvent(new Event('resize')));
    const got = await page.evaluate(() => {
      const canvas = document.getElementById('trace-canvas');
      const box = canvas.getBoundingClientRect();
      const ctx = canvas.getContext('2d');
      return {
        box: [box.width, box.height], store: [canvas.width, canvas.height], lineWidth: ctx.lineWidth,
        transform: [...['a', 'b', 'c', 'd', 'e', 'f'].map((k) => ctx.getTransform()[k])],
        cap: ctx.lineCap, join: ctx.lineJoin,
      };
    });
    assert.deepEqual(got, {
      box: [1000.5, 700.25], store: [2001, 1401], lineWidth: 0.5, transform: [2, 0, 0, 2, 0, 0], cap: 'butt', join: 'miter',
    });
    await close();
  });

  for (const ratio of [1, 2]) {
    it(`draws a line one device pixel wide at ratio ${ratio}`, async () => {
      const { page, close } = await open({ deviceScaleFactor: ratio });
      // On an integer CSS coordinate the line straddles two device rows; on a quarter it fills one.
      await feed(page, withPoints([pt(100, 100, 'left'), pt(300, 100, 'left'), pt(-5, 0), pt(100, 150.25, 'left'), pt(300, 150.25, 'left')]));
      const straddling = await alphaColumn(page, 200 * ratio, 100 * ratio - 3, 100 * ratio + 3);
      const total = straddling.reduce((a, b) => a + b, 0);
      assert.ok(Math.abs(total - 255) <= 6, `coverage ${straddling}`);
      if (ratio === 2) {
        assert.deepEqual(await alphaColumn(page, 400, 299, 302), [0, 255, 0, 0]);
      }
      await close();
    });
  }

  it('erases the whole backing store, up to the rounded-up last row', async () => {
    const { page, close } = await open({ deviceScaleFactor: 2 });
    await page.addStyleTag({ content: '#trace-canvas { width: 1000.5px !important; height: 700.25px !important; }' });
    await page.evaluate(() => window.dispatchEvent(new Event('resize')));
    // A line along the bottom edge (inside: the bound is included) and a clear signal after it.
    await feed(page, withPoints([pt(100, 700.25, 'left'), pt(300, 700.25, 'left')]));
    assert.ok((await alphaColumn(page, 400, 1398, 1400)).some((a) => a > 0));
    await feed(page, withPoints([], { clear_signal: 1 }));
    assert.equal(await inkedPixels(page), 0);
    await close();
  });
});

describe('point mapping', () => {
  it('places points by the window until the first mouse move, then by the page\'s screen offset', async () => {
    const { page, close } = await open();
    const window = { window_x: 40, window_y: 30 };
    await feed(page, withPoints([pt(140, 130, 'left'), pt(340, 130, 'left')], window));
    assert.ok(shows((await pixels(page, [[240, 100]]))[0], GREEN), 'window mapping');

    await page.mouse.move(600, 500);
    const off = await lastMoveOffset(page);
    assert.ok(off.x !== 40 || off.y !== 30, `the offset ${JSON.stringify(off)} must differ from the window position`);
    await feed(page, withPoints([pt(-5000, 0), pt(140, 330, 'left'), pt(340, 330, 'left')], window));
    const [x, y] = [240 - off.x, 330 - off.y];
    assert.ok(shows((await pixels(page, [[x, y]]))[0], GREEN), `offset mapping at ${x},${y}`);
    assert.equal((await pixels(page, [[240, 300]]))[0][3], 0, 'not where the window mapping would put it');
    await close();
  });
});

describe('context menu', () => {
  it('a right-click opens no context menu', async () => {
    const { page, close } = await open();
    await page.evaluate(() => {
      window.__menu = [];
      window.addEventListener('contextmenu', (e) => window.__menu.push(e.defaultPrevented));
    });
    await page.mouse.click(400, 300, { button: 'right' });
    await page.mouse.click(1200, 700, { button: 'right' });
    assert.deepEqual(await page.evaluate(() => window.__menu), [true, true]);
    await close();
  });
});
