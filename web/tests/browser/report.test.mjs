// The HTML pages of `quorvane-cli report` and `quorvane-cli sensor --out` in the real chromium.
// The report: a report written from an
// evdev recording shaped like a real mouse (500 Hz bursts with rests, a switch that bounces, a
// wheel step against its run, a stroke with the left button held) renders in both languages
// with no console error and no request of any kind, every figure shown equals the embedded
// JSON's, and every plot draws as many points as the JSON says. The recording's file name,
// which the page shows as the device, carries markup that must stay text.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { artifactsDir, CHROMIUM_ARGS, webDir } from './harness.mjs';

const cli = process.env.QVN_CLI ?? path.resolve(webDir, '..', 'build', 'quorvane-cli');
const haveCli = fs.existsSync(cli);

const EV_SYN = 0, EV_KEY = 1, EV_REL = 2;
const REL_X = 0, REL_Y = 1, REL_WHEEL = 8;
const BTN_LEFT = 0x110, BTN_RIGHT = 0x111;

/** An evdev node's bytes: 24-byte input_event records (64-bit time), frames ended by SYN_REPORT. */
function recording() {
  const events = [];
  let us = 0;
  const ev = (type, code, value) => events.push([us, type, code, value]);
  const frame = (...items) => {
    for (const [type, code, value] of items) ev(type, code, value);
    ev(EV_SYN, 0, 0);
  };
  // Slow motion from a 500 Hz mouse: bursts 2 ms apart, rests of 4 to 38 ms on its 2 ms poll
  // grid (it can send only when polled).
  let seed = 7;
  const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  for (let burst = 0; burst < 120; burst++) {
    const n = 2 + rand(8);
    for (let i = 0; i < n; i++) { frame([EV_REL, REL_X, 1 + rand(3)], [EV_REL, REL_Y, rand(3) - 1]); us += 2000; }
    us += 2 * (2 + rand(18)) * 1000 - 2000;
  }
  us += 100_000;
  // The left switch bounces: released and pressed again 3 ms later; then a clean right double click.
  frame([EV_KEY, BTN_LEFT, 1]); us += 80_000;
  frame([EV_KEY, BTN_LEFT, 0]); us += 3_000;
  frame([EV_KEY, BTN_LEFT, 1]); us += 70_000;
  frame([EV_KEY, BTN_LEFT, 0]); us += 300_000;
  frame([EV_KEY, BTN_RIGHT, 1]); us += 60_000;
  frame([EV_KEY, BTN_RIGHT, 0]); us += 120_000;
  frame([EV_KEY, BTN_RIGHT, 1]); us += 60_000;
  frame([EV_KEY, BTN_RIGHT, 0]); us += 300_000;
  // Wheel up three, one step down, up three, 30 ms apart.
  for (const step of [1, 1, 1, -1, 1, 1, 1]) { frame([EV_REL, REL_WHEEL, step]); us += 30_000; }
  us += 300_000;
  // A stroke with the left button held: 300 reports at the mouse's 500 Hz.
  frame([EV_KEY, BTN_LEFT, 1]); us += 2000;
  for (let i = 0; i < 300; i++) { frame([EV_REL, REL_X, 4], [EV_REL, REL_Y, -2]); us += 2000; }
  frame([EV_KEY, BTN_LEFT, 0]);

  const buf = Buffer.alloc(events.length * 24);
  events.forEach(([t, type, code, value], i) => {
    const at = 1_000_000_000 + t;  // 1000 s on the recording's clock
    buf.writeBigInt64LE(BigInt(Math.floor(at / 1e6)), i * 24);
    buf.writeBigInt64LE(BigInt(at % 1e6), i * 24 + 8);
    buf.writeUInt16LE(type, i * 24 + 16);
    buf.writeUInt16LE(code, i * 24 + 18);
    buf.writeInt32LE(value, i * 24 + 20);
  });
  return buf;
}

let browser;
let dir;
let device;
before(async () => {
  if (!haveCli) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qvn-report-'));
  device = path.join(dir, `<i>mouse & "a" 'b'.evdev`);
  fs.writeFileSync(device, recording());
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
});
after(async () => {
  await browser?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

/** Opens a written page in a fresh context, noting console errors and every request it makes. */
async function openFile(file) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  const url = pathToFileURL(file).href;
  page.on('request', (r) => { if (r.url() !== url) requests.push(r.url()); });
  await page.goto(url, { waitUntil: 'load' });
  return { context, page, errors, requests };
}

// What the page shows and what its JSON says, read inside the page.
function readPage() {
  const json = JSON.parse(document.getElementById('report-data').textContent);
  const resolve = (pointer) => pointer.split('/').slice(1).reduce((v, k) => (v == null ? undefined : v[k.replace(/~1/g, '/').replace(/~0/g, '~')]), json);
  const figures = [...document.querySelectorAll('.fig')].map((el) => ({
    pointer: el.dataset.json, decimals: Number(el.dataset.decimals), text: el.textContent, value: resolve(el.dataset.json),
  }));
  const count = (d, letters) => (d.match(letters) ?? []).length;
  const mice = [...document.querySelectorAll('section[id^="mouse-"]')].map((section) => {
    const plots = {};
    for (const svg of section.querySelectorAll('svg.chart[data-points]')) {
      const kind = svg.dataset.plot;
      let drawn;
      if (kind === 'seconds') drawn = svg.querySelectorAll('rect.bar').length;
      else drawn = count(svg.querySelector('path').getAttribute('d'), kind === 'x' || kind === 'y' ? /M/g : /[ML]/g);
      plots[kind] = { said: Number(svg.dataset.points), drawn, width: svg.getBoundingClientRect().width };
    }
    const intervals = section.querySelector('g.intervals');
    if (intervals) {
      plots.intervals = { said: Number(intervals.dataset.points), drawn: count(intervals.querySelector('path.points').getAttribute('d'), /M/g), width: intervals.getBoundingClientRect().width };
    }
    const buttons = Object.fromEntries([...section.querySelectorAll('g[data-button]')].map((g) => [g.dataset.button, {
      held: Number(g.dataset.held), spans: g.querySelectorAll('rect.span').length,
      bounces: Number(g.dataset.bounces), marks: g.querySelectorAll('circle.bounce').length,
    }]));
    const axes = Object.fromEntries([...section.querySelectorAll('g[data-axis]')].map((g) => [g.dataset.axis, {
      steps: Number(g.dataset.steps), marks: g.querySelectorAll('line.mark').length,
      reversals: Number(g.dataset.reversals), reversalMarks: g.querySelectorAll('circle.reversal').length,
    }]));
    return { plots, buttons, axes, device: section.querySelector('.device').textContent };
  });
  const checks = document.getElementById('checks');
  const verdicts = checks ? [...checks.querySelectorAll('li')].map((li) => ({
    outcome: li.dataset.outcome, word: li.querySelector('.outcome').textContent, text: li.textContent,
  })) : [];
  const firstSection = document.querySelector('section');
  return {
    json, figures, mice, verdicts, checksFirst: firstSection != null && firstSection.id === 'checks',
    header: document.querySelector('p')?.textContent ?? '',
    injected: document.querySelectorAll('i, body script:not(#report-data)').length, lang: document.documentElement.lang, title: document.title,
  };
}

// The verdict lines the page shows are the JSON's, in the page's language, ahead of all else.
function assertVerdicts(seen, lang) {
  assert.ok(seen.checksFirst, 'the verdicts open the page');
  const lines = seen.json.mice.flatMap((m) => m.checks);
  assert.equal(seen.verdicts.length, lines.length);
  const words = { en: { pass: 'PASS', fault: 'FAULT', not_run: 'NOT RUN' }, zh: { pass: '通过', fault: '故障', not_run: '未运行' } };
  lines.forEach((line, i) => {
    const shown = seen.verdicts[i];
    assert.equal(shown.outcome, line.outcome);
    assert.equal(shown.word, words[lang][line.outcome]);
    assert.ok(shown.text.includes(lang === 'zh' ? line.check_zh : line.check), shown.text);
    const reason = lang === 'zh' ? line.reason_zh : line.reason;
    assert.ok(reason.length > 0 && shown.text.includes(reason), `${shown.text} carries "${reason}"`);
  });
}

describe('the HTML report in chromium', { skip: !haveCli && `no quorvane-cli at ${cli}: build it first` }, () => {
  for (const lang of ['en', 'zh']) {
    it(`renders in ${lang} with the JSON's figures and points`, async () => {
      const out = path.join(dir, `report-${lang}.html`);
      const json = execFileSync(cli, ['report', '--device', device, '--seconds', '60', '--out', out, '--lang', lang, '--json'], { encoding: 'utf8' });
      const { context, page, errors, requests } = await openFile(out);
      const seen = await page.evaluate(readPage);
      fs.mkdirSync(artifactsDir, { recursive: true });
      await page.screenshot({ path: path.join(artifactsDir, `report-${lang}.png`), fullPage: false });
      await context.close();

      assert.deepEqual(errors, []);
      assert.deepEqual(requests, []);
      assert.equal(seen.lang, lang === 'en' ? 'en' : 'zh-CN');
      assert.equal(seen.injected, 0, 'the device name stayed text');
      assert.deepEqual(seen.json, JSON.parse(json), 'the embedded JSON is the printed one');
      assert.equal(seen.json.language, lang);

      assert.ok(seen.figures.length > 20, `${seen.figures.length} figures`);
      for (const f of seen.figures) {
        assert.notEqual(f.value, undefined, `${f.pointer} is in the JSON`);
        if (f.value === null) { assert.equal(f.text, '—', f.pointer); continue; }
        assert.ok(Math.abs(Number(f.text) - f.value) <= 0.5 * 10 ** -f.decimals + 1e-9, `${f.pointer}: shown ${f.text}, JSON ${f.value}`);
      }

      assert.equal(seen.mice.length, 1);
      const [mouse] = seen.mice;
      const m = seen.json.mice[0];
      assert.equal(mouse.device, device);
      assert.equal(m.device, device);
      const expected = { intervals: m.plots.intervals, seconds: m.plots.seconds, ...m.plots.motion };
      assert.deepEqual(Object.keys(mouse.plots).sort(), Object.keys(expected).sort());
      for (const [kind, p] of Object.entries(mouse.plots)) {
        assert.equal(p.said, expected[kind], `${kind}: data-points`);
        assert.equal(p.drawn, expected[kind], `${kind}: points drawn`);
        assert.ok(p.width > 300, `${kind} is laid out (${p.width} px wide)`);
      }
      assert.equal(m.plots.intervals, m.timing.intervals);
      assert.equal(m.plots.motion.x, m.motion.reports);

      assert.equal(m.timing.nominal_hz, 500);
      const { left, right } = m.clicks.buttons;
      assert.equal(left.bounce_count, 1);
      assert.equal(right.bounce_count, 0);
      assert.deepEqual(mouse.buttons.left, { held: left.presses, spans: left.presses, bounces: 1, marks: 1 });
      assert.deepEqual(mouse.buttons.right, { held: 2, spans: 2, bounces: 0, marks: 0 });
      const wheel = m.clicks.wheel;
      assert.deepEqual([wheel.up, wheel.down, wheel.reversal_count], [6, 1, 1]);
      assert.deepEqual(mouse.axes.wheel, { steps: 7, marks: 7, reversals: 1, reversalMarks: 1 });
      assert.equal(m.strokes.length, 1);
      assert.deepEqual([m.strokes[0].dx, m.strokes[0].dy, m.strokes[0].cpi], [1200, -600, null]);

      assertVerdicts(seen, lang);
      // The bouncing switch and the reversed step are faults; the rate and CPI are not.
      assert.deepEqual(m.checks.map((c) => [c.check, c.outcome]),
        [['rate steady', 'pass'], ['switches', 'fault'], ['wheel', 'fault'], ['CPI', 'not_run']]);
    });
  }

  // Healthy devices used freehand, recorded by others: verdicts in both languages, none a fault,
  // and the header gives the recording's own span.
  const realMice = path.resolve(webDir, '..', 'tests', 'data', 'real-mice');
  for (const [file, span] of [['logitech-ultrathin-touch-mouse.evdev', 9.66], ['ibm-trackpoint-ps2.evdev', 21.62]]) {
    for (const lang of ['en', 'zh']) {
      it(`shows ${file}'s verdicts in ${lang}, none a fault`, async () => {
        const out = path.join(dir, `real-${lang}-${file}.html`);
        execFileSync(cli, ['report', '--device', path.join(realMice, file), '--seconds', '60', '--out', out, '--lang', lang, '--distance', '10cm'], { encoding: 'utf8' });
        const { context, page, errors } = await openFile(out);
        const seen = await page.evaluate(readPage);
        await context.close();
        assert.deepEqual(errors, []);
        assertVerdicts(seen, lang);
        assert.equal(seen.verdicts.length, 4);
        for (const v of seen.verdicts) assert.notEqual(v.outcome, 'fault', v.text);
        assert.ok(Math.abs(seen.json.seconds - span) < 0.01, `recorded for ${seen.json.seconds} s`);
        assert.ok(seen.header.includes(lang === 'zh' ? '共 1 个鼠标' : '; 1 mouse.'), seen.header);
      });
    }
  }
});

/** A sensor's recording at 1000 Hz: a fast stroke out and a slow one back, then a rest. */
function sensorRecording() {
  const events = [];
  let us = 0;
  const frame = (dx, dy) => {
    if (dx) events.push([us, EV_REL, REL_X, dx]);
    if (dy) events.push([us, EV_REL, REL_Y, dy]);
    events.push([us, EV_SYN, 0, 0]);
  };
  for (let i = 0; i < 200; i++) { frame(12, i % 10 === 0 ? 1 : 0); us += 1000; }
  us += 400_000;
  for (let i = 0; i < 800; i++) { frame(-3, i % 40 === 0 ? -1 : 0); us += 1000; }
  us += 2_000_000;
  frame(1, 0); us += 8000; frame(-1, 0);
  const buf = Buffer.alloc(events.length * 24);
  events.forEach(([t, type, code, value], i) => {
    const at = 2_000_000_000 + t;
    buf.writeBigInt64LE(BigInt(Math.floor(at / 1e6)), i * 24);
    buf.writeBigInt64LE(BigInt(at % 1e6), i * 24 + 8);
    buf.writeUInt16LE(type, i * 24 + 16);
    buf.writeUInt16LE(code, i * 24 + 18);
    buf.writeInt32LE(value, i * 24 + 20);
  });
  return buf;
}

describe('the sensor page in chromium', { skip: !haveCli && `no quorvane-cli at ${cli}: build it first` }, () => {
  for (const lang of ['en', 'zh']) {
    it(`renders in ${lang} with the JSON's figures, verdicts and points`, async () => {
      const sensorDevice = path.join(dir, `<b>sensor & "b".evdev`);
      fs.writeFileSync(sensorDevice, sensorRecording());
      const out = path.join(dir, `sensor-${lang}.html`);
      const printed = execFileSync(cli, ['sensor', '--device', sensorDevice, '--json', '--cpi', '800', '--out', out, '--lang', lang], { encoding: 'utf8' });
      const { context, page, errors, requests } = await openFile(out);
      const seen = await page.evaluate(() => {
        const json = JSON.parse(document.getElementById('report-data').textContent);
        const resolve = (pointer) => pointer.split('/').slice(1).reduce((v, k) => (v == null ? undefined : v[k]), json);
        const figures = [...document.querySelectorAll('.fig')].map((el) => ({
          pointer: el.dataset.json, decimals: Number(el.dataset.decimals), text: el.textContent, value: resolve(el.dataset.json),
        }));
        const verdicts = Object.fromEntries([...document.querySelectorAll('tr[data-test]')].map((tr) => [tr.dataset.test, tr.querySelector('.verdict').dataset.verdict]));
        const plots = Object.fromEntries([...document.querySelectorAll('svg.chart[data-points]')].map((svg) => {
          const kind = svg.dataset.plot;
          const d = svg.querySelector('path')?.getAttribute('d') ?? '';
          const drawn = (d.match(kind === 'x' || kind === 'y' ? /M/g : /[ML]/g) ?? []).length;
          return [kind, { said: Number(svg.dataset.points), drawn, width: svg.getBoundingClientRect().width }];
        }));
        const checks = [...document.querySelectorAll('#checks li')].map((li) => ({
          outcome: li.dataset.outcome, word: li.querySelector('.outcome').textContent, text: li.textContent,
        }));
        const firstSection = document.querySelector('section')?.id;
        return { json, figures, verdicts, plots, checks, firstSection, injected: document.querySelectorAll('b').length, lang: document.documentElement.lang };
      });
      fs.mkdirSync(artifactsDir, { recursive: true });
      await page.screenshot({ path: path.join(artifactsDir, `sensor-${lang}.png`), fullPage: false });
      await context.close();

      assert.deepEqual(errors, []);
      assert.deepEqual(requests, []);
      assert.equal(seen.lang, lang === 'en' ? 'en' : 'zh-CN');
      assert.equal(seen.injected, 0, 'the device name stayed text');
      assert.equal(seen.json.device, sensorDevice);
      const lines = printed.trim().split('\n').map((l) => JSON.parse(l));
      const run = lines.at(-1);
      const { strokes, ...verdictsAndRun } = seen.json.sensor;
      assert.deepEqual(verdictsAndRun, run, 'the page holds the printed run and verdicts');
      assert.deepEqual(strokes, lines.slice(0, -1), 'and every printed stroke');
      assert.ok(strokes.length >= 2, `${strokes.length} strokes`);

      for (const test of ['snapping', 'acceleration', 'skipping', 'cap', 'jitter']) {
        assert.equal(seen.verdicts[test], seen.json.sensor[test].verdict, `${test}'s verdict`);
      }
      assert.ok(seen.figures.length > 20, `${seen.figures.length} figures`);
      for (const f of seen.figures) {
        assert.notEqual(f.value, undefined, `${f.pointer} is in the JSON`);
        if (f.value === null) { assert.equal(f.text, '—', f.pointer); continue; }
        assert.ok(Math.abs(Number(f.text) - f.value) <= 0.5 * 10 ** -f.decimals + 1e-9, `${f.pointer}: shown ${f.text}, JSON ${f.value}`);
      }
      assert.deepEqual(Object.keys(seen.plots).sort(), ['path', 'speed', 'x', 'y']);
      for (const [kind, p] of Object.entries(seen.plots)) {
        assert.equal(p.said, seen.json.plots[kind], `${kind}: data-points`);
        assert.equal(p.drawn, seen.json.plots[kind], `${kind}: points drawn`);
        assert.ok(p.width > 300, `${kind} is laid out (${p.width} px wide)`);
      }
      assert.equal(seen.json.plots.x, run.run.reports);

      // The verdict lines open the page: one per test, its outcome in the page's language, with
      // its reason, in Chinese too.
      assert.equal(seen.firstSection, 'checks');
      assert.equal(seen.checks.length, run.checks.length);
      assert.equal(seen.checks.length, 5);
      const words = lang === 'en' ? { pass: 'PASS', fault: 'FAULT', not_run: 'NOT RUN' } : { pass: '通过', fault: '故障', not_run: '未运行' };
      seen.checks.forEach((c, i) => {
        assert.equal(c.outcome, run.checks[i].outcome, `${run.checks[i].check}: outcome`);
        assert.equal(c.word, words[c.outcome]);
        if (lang === 'en') {
          assert.ok(c.text.endsWith(`${run.checks[i].check}: ${run.checks[i].reason}`), c.text);
        } else {
          const reason = c.text.split('：').slice(1).join('：');
          assert.match(reason, /[\u4e00-\u9fff]/, `a Chinese reason: ${c.text}`);
        }
      });
      assert.ok(!run.checks.some((c) => c.outcome === 'fault'), 'an honest mouse has no fault');
    });
  }
});
