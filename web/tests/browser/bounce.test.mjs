// A bouncing switch on the live tiles, in the real chromium: the tile's mark and tooltip in
// both languages, following a language switch and a clear, with the element tree unchanged.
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

const AMBER = 'rgb(255, 179, 71)';
const bounced = emptySnapshot({
  active: true,
  button_bounces: [{ button: 'right', count: 3, shortest_ms: 4.75 }],
});

async function show(page, snapshot, until) {
  await page.evaluate((s) => { window.__quorvaneFake.results.get_capture_snapshot = s; }, snapshot);
  await page.waitForFunction(until);
  await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
}

const tree = (page) => page.evaluate(() => [...document.querySelectorAll('#app *')].map((e) => `${e.tagName}#${e.id}`));
const tiles = (page) => page.$$eval('.button-event[data-button]', (all) => all.map((t) => ({
  button: t.dataset.button,
  bounced: t.classList.contains('bounced'),
  title: t.getAttribute('title'),
  border: getComputedStyle(t).borderTopColor,
})));

describe('bounced button tile', () => {
  for (const [storage, english, other] of [
    [{ 'quorvane-language': 'en' }, true, '按键抖动 3 次 \u00b7 最短间隔 4.75 毫秒'],
    [{}, false, 'Switch bounced 3\u00d7 \u00b7 shortest gap 4.75 ms'],
  ]) {
    const own = english ? 'Switch bounced 3\u00d7 \u00b7 shortest gap 4.75 ms' : '按键抖动 3 次 \u00b7 最短间隔 4.75 毫秒';
    it(`in ${english ? 'English' : 'Chinese'}: marked with a tooltip, switched, then cleared`, async () => {
      const { page, close, errors } = await openPage(browser, { storage });
      const before = await tree(page);
      await show(page, bounced, () => document.querySelector('[data-button="right"]').classList.contains('bounced'));
      const marked = await tiles(page);
      assert.deepEqual(marked.filter((t) => t.bounced).map((t) => t.button), ['right']);
      const right = marked.find((t) => t.button === 'right');
      assert.equal(right.title, own);
      assert.equal(right.border, AMBER);
      assert.ok(marked.filter((t) => !t.bounced).every((t) => t.title === null && t.border !== AMBER));
      assert.deepEqual(await page.$eval('[data-button="right"]', (el) => getComputedStyle(el, '::after').backgroundColor), AMBER);

      await page.click('#language-toggle');
      assert.equal(await page.getAttribute('[data-button="right"]', 'title'), other);

      // What the engine answers after a clear (both buttons, or Space): nothing bounced.
      await show(page, emptySnapshot({ active: true }), () => !document.querySelector('.bounced'));
      assert.deepEqual((await tiles(page)).filter((t) => t.title !== null), []);
      assert.deepEqual(await tree(page), before);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});
