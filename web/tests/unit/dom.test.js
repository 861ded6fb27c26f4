import { afterEach, describe, expect, it, vi } from 'vitest';
import { $, byId } from './page-fixtures.js';

afterEach(() => {
  document.body.innerHTML = '';
});

async function build() {
  document.body.innerHTML = '<div id="app"><p>old content</p></div>';
  vi.resetModules();
  const { buildInterface } = await import('../../src/dom.js');
  const app = byId('app');
  const records = [];
  const observer = new MutationObserver((list) => records.push(...list));
  observer.observe(app, { childList: true, subtree: true, attributes: true, characterData: true });
  buildInterface(app);
  await Promise.resolve();
  records.push(...observer.takeRecords());
  observer.disconnect();
  return { app, records };
}

const classes = (el) => [...el.classList];
const childTags = (el) => [...el.children].map((c) => c.tagName.toLowerCase());

describe('element tree', () => {
  it('replaces the content of #app in a single insertion', async () => {
    const { app, records } = await build();
    expect(records).toHaveLength(1);
    expect(records[0].type).toBe('childList');
    expect(records[0].target).toBe(app);
    expect(records[0].removedNodes).toHaveLength(1);
    expect([...records[0].addedNodes].map((n) => n.nodeName)).toEqual(['MAIN']);
    expect(app.children).toHaveLength(1);
  });

  it('lays out shell, stage, frame and rails in document order', async () => {
    const { app } = await build();
    const shell = app.firstElementChild;
    expect(classes(shell)).toEqual(['app-shell']);
    expect(childTags(shell)).toEqual(['section', 'section']);
    const [stage, frame] = shell.children;
    expect(classes(stage)).toEqual(['canvas-stage']);
    expect(childTags(stage)).toEqual(['canvas']);
    expect(stage.firstElementChild.id).toBe('trace-canvas');
    expect(stage.firstElementChild.getAttribute('aria-label')).toBe('鼠标移动轨迹');
    expect(classes(frame)).toEqual(['perimeter-frame']);
    expect(frame.getAttribute('aria-label')).toBe('Mouse input metrics');
    expect([...frame.children].map((c) => [c.tagName.toLowerCase(), c.className])).toEqual([
      ['header', 'topbar'],
      ['aside', 'corner-info'],
      ['aside', 'wheel-control vertical-wheel-control'],
      ['aside', 'wheel-control horizontal-wheel-control'],
    ]);
    // No white-space text nodes anywhere: counters read exactly "0/0".
    const walker = document.createTreeWalker(app, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) expect(n.data.trim()).toBe(n.data);
  });

  it('top bar: logo, metrics and session state with their initial texts', async () => {
    await build();
    expect(childTags($('.topbar'))).toEqual(['div', 'div', 'div']);
    const logo = $('.brand > img.brand-logo');
    expect(logo.alt).toBe('Ombrel Quorvane');
    expect(logo.getAttribute('draggable')).toBe('false');
    expect(logo.getAttribute('src')).toMatch(/\.png$/);

    const metrics = $('.button-console-anchor > .top-metrics');
    expect(metrics.getAttribute('aria-label')).toBe('Polling rate and DPI');
    const rate = $('.top-metric.polling-rate-metric');
    expect([...rate.children].map((c) => [c.tagName, c.id, c.textContent]))
      .toEqual([['SPAN', '', 'RATE:'], ['STRONG', 'observed-rate', '0'], ['EM', '', 'Hz']]);
    const dpi = $('.top-metric.dpi-section');
    expect([...dpi.children].map((c) => [c.tagName, c.id, c.textContent]))
      .toEqual([['SPAN', '', 'DPI:'], ['STRONG', 'dpi-value', '\u2014']]);
    expect(dpi.hasAttribute('title')).toBe(false);

    const session = $('.topbar > .session-state');
    expect(childTags(session)).toEqual(['span', 'div', 'button']);
    expect(session.children[0].id).toBe('status-dot');
    expect(classes(session.children[0])).toEqual(['status-dot']);
    const caption = session.children[1].querySelector('small');
    expect(caption.dataset.i18n).toBe('captureStatus');
    expect(caption.textContent).toBe('');
    expect(byId('capture-status').tagName).toBe('STRONG');
    expect(byId('capture-status').textContent).toBe('READY');
    const toggle = byId('language-toggle');
    expect([toggle.type, toggle.className, toggle.textContent]).toEqual(['button', 'language-toggle', '']);
  });

  it('button console: five live tiles, then seven reserved tiles 6 to 12', async () => {
    await build();
    const console_ = $('.button-console-anchor > section.button-console');
    expect(console_.getAttribute('aria-label')).toBe('Mouse button events');
    const tiles = [...console_.children];
    expect(tiles).toHaveLength(12);
    const live = [['left', 'L'], ['middle', 'M'], ['right', 'R'], ['x1', '4'], ['x2', '5']];
    live.forEach(([button, label], i) => {
      const tile = tiles[i];
      expect(classes(tile)).toEqual(['button-event']);
      expect(tile.dataset.button).toBe(button);
      expect(childTags(tile)).toEqual(['b', 'span']);
      expect(tile.querySelector('b').textContent).toBe(label);
      const counters = tile.querySelectorAll('span > i');
      expect([...counters].map((c) => [c.id, c.textContent])).toEqual([[`${button}-down`, '0'], [`${button}-up`, '0']]);
      expect(tile.querySelector('span').textContent).toBe('0/0');
    });
    tiles.slice(5).forEach((tile, i) => {
      expect(classes(tile)).toEqual(['button-event', 'reserved']);
      expect(tile.getAttribute('aria-disabled')).toBe('true');
      expect(tile.hasAttribute('data-button')).toBe(false);
      expect(tile.querySelector('b').textContent).toBe(String(6 + i));
      expect(tile.querySelector('span').textContent).toBe('0/0');
      expect(tile.querySelectorAll('[id]')).toHaveLength(0);
    });
  });

  it('corner block: readouts, the auto-trace switch and the help tooltip', async () => {
    await build();
    const corner = $('aside.corner-info');
    expect(corner.getAttribute('aria-label')).toBe('Pointer metrics');
    const rows = corner.querySelectorAll('.corner-readouts > section.coordinate-row');
    expect([...rows].map((r) => [r.className, r.children[0].textContent, r.children[1].id, r.children[1].className, r.children[1].textContent]))
      .toEqual([
        ['coordinate-row position-section', 'POSITION', 'cursor-position', 'coordinate-value', '[0,0]'],
        ['coordinate-row max-position-section', 'MAX POSITION', 'max-position', 'coordinate-value', '[0,0]'],
      ]);
    const label = corner.querySelector('label.auto-trace-toggle');
    expect(childTags(label)).toEqual(['input', 'span', 'button', 'span']);
    const [box, text, help, tip] = label.children;
    expect([box.type, box.id, box.checked, box.labels[0]]).toEqual(['checkbox', 'auto-trace', false, label]);
    expect([text.dataset.i18n, text.textContent]).toEqual(['autoTrace', '']);
    expect([help.type, help.id, help.className, help.textContent, help.getAttribute('aria-describedby')])
      .toEqual(['button', 'clear-help-button', 'clear-help-button', '?', 'clear-help-message']);
    expect([tip.id, tip.className, tip.getAttribute('role'), tip.dataset.i18n, tip.textContent])
      .toEqual(['clear-help-message', 'clear-help-message', 'tooltip', 'instructionDetail', '']);
  });

  it('wheel rails: counts, tracks, markers, values and the footer', async () => {
    await build();
    const vertical = $('.vertical-wheel-control > .vertical-wheel-layout');
    expect([...vertical.children].map((c) => c.className))
      .toEqual(['direction-value wheel-up-value', 'vertical-meter-row', 'direction-value wheel-down-value']);
    const horizontal = $('.horizontal-wheel-control > .horizontal-wheel-layout');
    expect([...horizontal.children].map((c) => c.className))
      .toEqual(['direction-value wheel-left-value', 'horizontal-meter-stack', 'direction-value wheel-right-value']);
    for (const [count, parent] of [
      ['wheel-up-count', '.wheel-up-value'], ['wheel-down-count', '.wheel-down-value'],
      ['side-wheel-left-count', '.wheel-left-value'], ['side-wheel-right-count', '.wheel-right-value'],
    ]) {
      expect(byId(count).tagName).toBe('STRONG');
      expect(byId(count).parentElement).toBe($(parent));
      expect(byId(count).textContent).toBe('0');
    }
    for (const [holder, track, marker, value] of [
      ['.vertical-meter-row', 'raw-wheel-track-vertical', 'wheel-raw-marker', 'wheel-raw-value'],
      ['.horizontal-meter-stack', 'raw-wheel-track-horizontal', 'side-wheel-raw-marker', 'side-wheel-raw-value'],
    ]) {
      const t = $(holder).firstElementChild;
      expect(classes(t)).toEqual(['raw-wheel-track', track]);
      expect([...t.children].map((c) => [c.tagName, c.id, c.className, c.textContent]))
        .toEqual([['I', marker, '', ''], ['STRONG', value, 'track-raw-value', '0']]);
    }
    const footer = $('.horizontal-wheel-control > footer.app-footer');
    expect([...footer.children].map((c) => [c.tagName, c.textContent]))
      .toEqual([['SPAN', 'INPUT: RAW INPUT'], ['SPAN', 'BUILD 0.1.0-MAC-R6']]);
  });

  it('gives every id once', async () => {
    const { app } = await build();
    const ids = [...app.querySelectorAll('[id]')].map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
  });
});
