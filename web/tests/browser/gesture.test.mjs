// The clear gestures in the real chromium: Space from the real keyboard, and the back end's
// clear signal, each emptying the trace through one clear_capture.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage } from './harness.mjs';
import { feed, inkedPixels, pt, snapshotQueue, withPoints } from './trace-helpers.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const clears = async (calls) => (await calls()).filter(([c]) => c === 'clear_capture').length;

// Draws a stroke, runs the keys, and reports the clears sent and whether the trace is empty.
async function afterKeys(keys) {
  const { page, calls, close } = await openPage(browser, { initScript: snapshotQueue });
  await feed(page, withPoints([pt(100, 100, 'left'), pt(300, 100, 'left')]));
  await keys(page.keyboard, page);
  // One more poll, so that an answered clear has emptied the trace.
  await feed(page, withPoints([]));
  const result = { clears: await clears(calls), empty: (await inkedPixels(page)) === 0 };
  await close();
  return result;
}

describe('Space', () => {
  const cases = [
    ['a press and release clears', (k) => k.press('Space'), 1],
    ['held with repeats clears once', async (k) => {
      for (let i = 0; i < 5; i++) await k.down('Space');
      await k.up('Space');
    }, 1],
    ['with Shift clears', (k) => k.press('Shift+Space'), 1],
    ['with Alt does not clear', (k) => k.press('Alt+Space'), 0],
    ['with Control does not clear', (k) => k.press('Control+Space'), 0],
    ['with Meta does not clear', (k) => k.press('Meta+Space'), 0],
    ['released after the window lost focus does not clear', async (k, page) => {
      await k.down('Space');
      await page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
      await k.up('Space');
    }, 0],
  ];
  for (const [name, keys, want] of cases) {
    it(name, async () => {
      assert.deepEqual(await afterKeys(keys), { clears: want, empty: want === 1 });
    });
  }

  it('suppresses the default action of the arming press and the release', async () => {
    const { page, close } = await openPage(browser);
    await page.evaluate(() => {
      window.__prevented = [];
      for (const type of ['keydown', 'keyup']) {
        window.addEventListener(type, (e) => window.__prevented.push([type, e.repeat, e.defaultPrevented]));
      }
    });
    await page.keyboard.down('Space');
    await page.keyboard.down('Space');
    await page.keyboard.up('Space');
    assert.deepEqual(await page.evaluate(() => window.__prevented), [
      ['keydown', false, true], ['keydown', true, false], ['keyup', false, true],
    ]);
    await close();
  });
});

describe('clear signal', () => {
  it('clears on a new signal and draws that snapshot\'s points on the emptied trace', async () => {
    const { page, calls, close } = await openPage(browser, { initScript: snapshotQueue });
    await feed(page, withPoints([pt(100, 100, 'left'), pt(300, 100, 'left')]));
    const before = await inkedPixels(page);
    // The back end's signal only grows: the idle answers after the queue carry it too.
    await page.evaluate(() => { window.__quorvaneFake.results.get_capture_snapshot.clear_signal = 1; });
    await feed(page, withPoints([pt(100, 200, 'right'), pt(300, 200, 'right')], { clear_signal: 1 }));
    assert.equal(await clears(calls), 1);
    const [old, fresh] = await page.evaluate(() => {
      const ctx = document.getElementById('trace-canvas').getContext('2d');
      return [ctx.getImageData(200, 99, 1, 2).data[3] + ctx.getImageData(200, 100, 1, 1).data[3], ctx.getImageData(200, 200, 1, 1).data[3]];
    });
    assert.equal(old, 0, 'the stroke from before the clear is gone');
    assert.ok(fresh > 0, 'the new points are drawn');
    assert.ok(before > 0);
    // The same signal again does not clear again.
    await feed(page, withPoints([], { clear_signal: 1 }));
    assert.equal(await clears(calls), 1);
    await close();
  });
});
