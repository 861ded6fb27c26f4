// The built page as the shell embeds it, its document, the stored language across reloads,
// and one screenshot per language for people to look at (artifacts/page-zh.png, page-en.png).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifactsDir, distDir, launchBrowser, openPage, waitForLocalised, webDir } from './harness.mjs';

const SCRIPT = '/assets/index-DJ38kJ_A.js';
const STYLE = '/assets/index-Cf7OEp4p.css';
const LOGO = '/assets/quorvane-logo.png';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

function listFiles(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? listFiles(path.join(dir, e.name), `${prefix}${e.name}/`) : [`${prefix}${e.name}`]);
}

describe('build output', () => {
  it('holds exactly the four embedded files, referenced by their keys', () => {
    assert.deepEqual(listFiles(distDir).sort(), ['assets/index-Cf7OEp4p.css', 'assets/index-DJ38kJ_A.js', 'assets/quorvane-logo.png', 'index.html']);
    const html = fs.readFileSync(path.join(distDir, 'index.html'), 'utf8');
    assert.match(html, new RegExp(`<script type="module" crossorigin src="${SCRIPT}"></script>`));
    assert.match(html, new RegExp(`<link rel="stylesheet" crossorigin href="${STYLE}">`));
    assert.ok(fs.readFileSync(path.join(distDir, SCRIPT), 'utf8').includes(`"${LOGO}"`));
    // The logo is a real file, never a data URI in the script or the style sheet.
    for (const f of [SCRIPT, STYLE]) assert.ok(!/data:image\/png/.test(fs.readFileSync(path.join(distDir, f), 'utf8')), f);
  });

  it('ships a 1254 × 1254 RGBA logo and a 32 × 32 RGBA window icon', () => {
    const png = fs.readFileSync(path.join(distDir, LOGO));
    assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [1254, 1254, 8, 6]);
    const icon = fs.readFileSync(path.join(webDir, 'brand', 'icon-32.rgba'));
    assert.equal(icon.length, 32 * 32 * 4);
    const alphas = Array.from({ length: 1024 }, (_, i) => icon[4 * i + 3]);
    assert.ok(alphas.includes(0) && alphas.includes(255), 'transparent surround and opaque mark');
  });
});

describe('document', () => {
  it('loads only the four files, with fixed title, language and alt text in both languages', async () => {
    for (const storage of [{}, { 'quorvane-language': 'en' }]) {
      const first = browser.requests.length;
      const { page, close, errors } = await openPage(browser, { storage });
      await page.waitForFunction(() => document.querySelector('.brand-logo').complete);
      // Chromium asks for /favicon.ico on its own; that request is the browser's, not the page's.
      const asked = new Set(browser.requests.slice(first).filter((p) => p !== '/favicon.ico'));
      assert.deepEqual([...asked].sort(), ['/', LOGO, STYLE, SCRIPT].sort());
      const doc = await page.evaluate(() => ({
        title: document.title,
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: document.querySelector('meta[name=viewport]').content,
        theme: document.querySelector('meta[name=theme-color]').content,
        alt: document.querySelector('.brand-logo').alt,
        logo: [document.querySelector('.brand-logo').naturalWidth, document.querySelector('.brand-logo').draggable],
        body: [...document.body.children].map((e) => e.id),
      }));
      assert.deepEqual(doc, {
        title: 'Ombrel Quorvane', lang: 'zh-CN', charset: 'UTF-8',
        viewport: 'width=device-width, initial-scale=1.0', theme: '#080b0a',
        alt: 'Ombrel Quorvane', logo: [1254, false], body: ['app'],
      });
      await page.click('#language-toggle');
      assert.deepEqual(await page.evaluate(() => [document.title, document.documentElement.lang]), ['Ombrel Quorvane', 'zh-CN']);
      assert.deepEqual(errors, []);
      await close();
    }
  });
});

describe('language choice', () => {
  const texts = (page) => page.evaluate(() => ({
    toggle: document.getElementById('language-toggle').textContent,
    caption: document.querySelector('[data-i18n="captureStatus"]').textContent,
    footer: [...document.querySelectorAll('.app-footer span')].map((s) => s.textContent),
    stored: localStorage.getItem('quorvane-language'),
  }));

  it('starts in Chinese, and a switch to English survives a reload', async () => {
    const { page, close } = await openPage(browser);
    assert.deepEqual(await texts(page), { toggle: 'EN', caption: '捕获状态', footer: ['Ombrelworks', '构建 0.1.1'], stored: null });
    await page.click('#language-toggle');
    const english = { toggle: '中文', caption: 'CAPTURE STATUS', footer: ['Ombrelworks', 'BUILD 0.1.1'], stored: 'en' };
    assert.deepEqual(await texts(page), english);
    await page.reload();
    await waitForLocalised(page);
    assert.deepEqual(await texts(page), english);
    await page.click('#language-toggle');
    await page.reload();
    await waitForLocalised(page);
    assert.deepEqual(await texts(page), { toggle: 'EN', caption: '捕获状态', footer: ['Ombrelworks', '构建 0.1.1'], stored: 'zh' });
    await close();
  });

  it('a stored "EN" starts in Chinese', async () => {
    const { page, close } = await openPage(browser, { storage: { 'quorvane-language': 'EN' } });
    assert.equal((await texts(page)).toggle, 'EN');
    await close();
  });
});

describe('screenshots', () => {
  it('writes one full-page screenshot per language at 1280 × 760', async () => {
    fs.mkdirSync(artifactsDir, { recursive: true });
    for (const [language, storage] of [['zh', {}], ['en', { 'quorvane-language': 'en' }]]) {
      const { page, close } = await openPage(browser, { width: 1280, height: 760, storage });
      await page.waitForFunction(() => document.querySelector('.brand-logo').complete && document.fonts.status === 'loaded');
      await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
      const file = path.join(artifactsDir, `page-${language}.png`);
      await page.screenshot({ path: file });
      assert.ok(fs.statSync(file).size > 0);
      await close();
    }
  });
});
