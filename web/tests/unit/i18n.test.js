import { afterEach, describe, expect, it } from 'vitest';
import { $, byId, clickToggle, freshPage, LANGUAGE_KEY, localisedState, snapshot } from './page-fixtures.js';

afterEach(() => localStorage.clear());

describe('text table', () => {
  // key, en, zh: byte for byte what the page shows.
  const TABLE = [
    ['canvasAria', 'Mouse movement trace', '鼠标移动轨迹'],
    ['captureStatus', 'CAPTURE STATUS', '捕获状态'],
    ['autoTrace', 'AUTO TRACE', '自动画线'],
    ['instructionDetail',
      'Clear the trace: press and release both mouse buttons together, or press and release Space.',
      '清空轨迹\u{FF1A}同时按下并松开鼠标左键和右键\u{FF0C}或按下并松开空格键\u{3002}'],
    ['clearHelpLabel', 'Show clear trace instructions', '显示清空轨迹说明'],
    ['inputFooter', 'Ombrelworks', 'Ombrelworks'],
    ['build', 'BUILD 0.1.1', '构建 0.1.1'],
    ['receiving', 'RECEIVING', '接收中'],
    ['waitingForMotion', 'WAITING FOR MOTION', '等待移动'],
    ['captureError', 'CAPTURE ERROR', '捕获错误'],
    ['inputMonitoringRequired', 'INPUT MONITORING REQUIRED', '需要输入监控权限'],
    ['switchToChinese', 'Switch to Chinese', '切换到中文'],
    ['switchToEnglish', '切换到 English', '切换到 English'],
    ['hidDisconnected', 'DPI PORT NOT CONNECTED', '未检测到 DPI 通信口'],
    ['hidConnected', 'DPI PORT CONNECTED \u00B7 WAITING FOR DATA', 'DPI 通信口已连接 \u00B7 等待数据'],
    ['hidLive', 'DPI DATA RECEIVED', '已接收 DPI 数据'],
    ['bounceTooltip', 'Switch bounced {count}\u00D7 \u00B7 shortest gap {gap} ms',
      '按键抖动 {count} 次 \u00B7 最短间隔 {gap} 毫秒'],
    ['accessNodesUnreadable',
      'Quorvane may not read the mouse itself: every readout comes from the display server, so '
      + 'per-report timing and switch chatter are lost. Install the quorvane package\u2019s udev '
      + 'rule (or join the input group), then plug the mouse in again.',
      'Quorvane 无法直接读取鼠标，所有读数来自显示服务器，因此无法获得逐个报告的时序和按键抖动。'
      + '请安装 quorvane 软件包的 udev 规则（或加入 input 组），然后重新插入鼠标。'],
    ['accessNoMouse', 'No mouse was found: every readout comes from the display server.',
      '未找到鼠标：所有读数来自显示服务器。'],
    ['accessNoDisplay', 'No X display with XInput2: the pointer\u2019s position and trace need one.',
      '没有支持 XInput2 的 X 显示：指针位置和轨迹需要显示。'],
    ['accessInputMonitoring',
      'Switch on Input Monitoring for Quorvane in System Settings, Privacy & Security, then '
      + 'open Quorvane again.',
      '请在\u201C系统设置\u201D的\u201C隐私与安全性\u201D中为 Quorvane 打开\u201C输入监控\u201D，然后重新打开 Quorvane。'],
  ];

  it('holds exactly the keys of the table in both languages', async () => {
    const { translations } = await freshPage();
    const keys = TABLE.map(([key]) => key).sort();
    expect(Object.keys(translations).sort()).toEqual(['en', 'zh']);
    expect(Object.keys(translations.en).sort()).toEqual(keys);
    expect(Object.keys(translations.zh).sort()).toEqual(keys);
  });

  it.each(TABLE)('%s', async (key, en, zh) => {
    const { translations } = await freshPage();
    expect(translations.en[key]).toBe(en);
    expect(translations.zh[key]).toBe(zh);
  });

  it('uses full-width punctuation and a spaced middle dot, not their ASCII look-alikes', async () => {
    const { translations } = await freshPage();
    expect(translations.zh.instructionDetail).not.toMatch(/[:,.]/);
    expect([...translations.zh.instructionDetail].filter((c) => c === '\uFF0C')).toHaveLength(1);
    for (const lang of ['en', 'zh']) expect(translations[lang].hidConnected).toContain(' \u00B7 ');
  });

  it('translate follows the current language', async () => {
    const i18n = await freshPage('en');
    expect(i18n.translate('receiving')).toBe('RECEIVING');
    clickToggle();
    expect(i18n.translate('receiving')).toBe('接收中');
  });
});

describe('language at start-up', () => {
  // stored value (undefined: no entry) → language chosen
  it.each([
    [undefined, 'zh'],
    ['en', 'en'],
    ['zh', 'zh'],
    ['EN', 'zh'],
    ['en ', 'zh'],
    ['English', 'zh'],
    ['', 'zh'],
  ])('stored %j selects %s', async (stored, language) => {
    const i18n = await freshPage(stored);
    expect(i18n.currentLanguage).toBe(language);
  });

  it('shows the Chinese texts without a stored choice', async () => {
    await freshPage();
    expect($('[data-i18n="captureStatus"]').textContent).toBe('捕获状态');
    expect($('[data-i18n="autoTrace"]').textContent).toBe('自动画线');
    expect(byId('clear-help-message').textContent).toBe('清空轨迹：同时按下并松开鼠标左键和右键，或按下并松开空格键。');
    const toggle = byId('language-toggle');
    expect([toggle.textContent, toggle.title, toggle.getAttribute('aria-label')])
      .toEqual(['EN', '切换到 English', '切换到 English']);
    expect(byId('clear-help-button').getAttribute('aria-label')).toBe('显示清空轨迹说明');
    expect(byId('trace-canvas').getAttribute('aria-label')).toBe('鼠标移动轨迹');
    expect([...document.querySelectorAll('.app-footer span')].map((s) => s.textContent))
      .toEqual(['Ombrelworks', '构建 0.1.1']);
    expect(byId('capture-status').textContent).toBe('等待移动');
  });

  it('shows the English texts with "en" stored', async () => {
    await freshPage('en');
    expect($('[data-i18n="captureStatus"]').textContent).toBe('CAPTURE STATUS');
    const toggle = byId('language-toggle');
    expect([toggle.textContent, toggle.title, toggle.getAttribute('aria-label')])
      .toEqual(['中文', 'Switch to Chinese', 'Switch to Chinese']);
    expect(byId('trace-canvas').getAttribute('aria-label')).toBe('Mouse movement trace');
    expect(byId('clear-help-button').getAttribute('aria-label')).toBe('Show clear trace instructions');
    expect([...document.querySelectorAll('.app-footer span')].map((s) => s.textContent))
      .toEqual(['Ombrelworks', 'BUILD 0.1.1']);
    expect(byId('capture-status').textContent).toBe('WAITING FOR MOTION');
  });

  it('leaves the fixed texts and the markup placeholders no trace after localising', async () => {
    for (const stored of [undefined, 'en']) {
      await freshPage(stored);
      const text = byId('app').textContent;
      expect(text).not.toContain('READY');
      expect(text).not.toContain('INPUT: RAW INPUT');
      expect(text).not.toContain('BUILD 0.1.0-MAC-R6');
      expect(text).toContain('RATE:');
      expect(text).toContain('MAX POSITION');
      expect($('.brand-logo').alt).toBe('Ombrel Quorvane');
      expect($('.perimeter-frame').getAttribute('aria-label')).toBe('Mouse input metrics');
    }
  });

  it('reads an unusable storage as no choice', async () => {
    const original = Object.getOwnPropertyDescriptor(window, 'localStorage');
    Object.defineProperty(window, 'localStorage', { configurable: true, get() { throw new Error('denied'); } });
    try {
      const { vi } = await import('vitest');
      vi.resetModules();
      const i18n = await import('../../src/i18n.js');
      expect(i18n.currentLanguage).toBe('zh');
    } finally {
      Object.defineProperty(window, 'localStorage', original);
    }
  });
});

describe('language toggle', () => {
  it('a case variant of "en" starts in Chinese; the first click switches to English and stores "en"', async () => {
    const i18n = await freshPage('EN');
    clickToggle();
    expect(i18n.currentLanguage).toBe('en');
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe('en');
    expect(byId('language-toggle').textContent).toBe('中文');
  });

  it.each([undefined, 'en'])('two clicks from stored %j restore every text and store the start language', async (stored) => {
    const i18n = await freshPage(stored);
    const start = i18n.currentLanguage;
    const before = localisedState();
    clickToggle();
    expect(localisedState()).not.toEqual(before);
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe(start === 'en' ? 'zh' : 'en');
    clickToggle();
    expect(i18n.currentLanguage).toBe(start);
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe(start);
    expect(localisedState()).toEqual(before);
  });

  it('replaces the capture-error text with the status of the last snapshot', async () => {
    const i18n = await freshPage();
    i18n.setLastSnapshot(snapshot({ active: true }));
    byId('capture-status').textContent = i18n.translate('captureError');
    clickToggle();
    expect(byId('capture-status').textContent).toBe('RECEIVING');
  });

  it('without any snapshot shown the status returns to waiting for motion', async () => {
    const i18n = await freshPage('en');
    byId('capture-status').textContent = i18n.translate('captureError');
    clickToggle();
    expect(byId('capture-status').textContent).toBe('等待移动');
  });
});

describe('statusText', () => {
  it.each([
    ['no snapshot', null, 'waitingForMotion'],
    ['denied while active', { capture_permission: 'denied', active: true }, 'inputMonitoringRequired'],
    ['unknown while active', { capture_permission: 'unknown', active: true }, 'inputMonitoringRequired'],
    ['denied while inactive', { capture_permission: 'denied', active: false }, 'inputMonitoringRequired'],
    ['granted, inactive', { active: false }, 'waitingForMotion'],
    ['granted, receiving', { active: true }, 'receiving'],
  ])('%s', async (_name, overrides, key) => {
    for (const stored of [undefined, 'en']) {
      const i18n = await freshPage(stored);
      const s = overrides ? snapshot(overrides) : null;
      expect(i18n.statusText(s)).toBe(i18n.translations[i18n.currentLanguage][key]);
    }
  });
});

describe('capture status tooltip', () => {
  const title = () => byId('capture-status').getAttribute('title');

  // The snapshot's access reason → the tooltip's key; the status text stays what statusText says.
  it.each([
    ['mouse nodes unreadable', { capture_permission: 'denied', capture_access_reason: 'nodes_unreadable' }, 'accessNodesUnreadable'],
    ['no mouse found, still receiving', { active: true, capture_access_reason: 'no_mouse' }, 'accessNoMouse'],
    ['no display', { capture_permission: 'denied', capture_access_reason: 'no_display' }, 'accessNoDisplay'],
    ['Input Monitoring missing', { capture_permission: 'unknown', capture_access_reason: 'input_monitoring' }, 'accessInputMonitoring'],
    ['nothing to tell', { active: true }, null],
    ['a reason this page does not know', { capture_access_reason: 'later_reason' }, null],
  ])('%s', async (_name, overrides, key) => {
    for (const stored of [undefined, 'en']) {
      const i18n = await freshPage(stored);
      i18n.updateStatusTooltip(snapshot(overrides));
      expect(title()).toBe(key === null ? null : i18n.translations[i18n.currentLanguage][key]);
    }
  });

  it('follows the language, and goes once access is granted', async () => {
    const i18n = await freshPage();
    const unreadable = snapshot({ capture_permission: 'denied', capture_access_reason: 'nodes_unreadable' });
    i18n.setLastSnapshot(unreadable);
    i18n.updateStatusTooltip(unreadable);
    expect(title()).toContain('udev 规则');
    clickToggle();
    expect(title()).toContain('per-report timing and switch chatter are lost');
    expect(byId('capture-status').textContent).toBe('INPUT MONITORING REQUIRED');
    i18n.updateStatusTooltip(snapshot({ active: true }));
    expect(title()).toBe(null);
  });
});

describe('DPI readout', () => {
  const section = () => $('.dpi-section');
  const readout = () => ({
    value: byId('dpi-value').textContent,
    title: section().getAttribute('title'),
    connected: section().classList.contains('connected'),
    live: section().classList.contains('live'),
  });

  it('shows an em dash and no title before the first refresh, also after localising', async () => {
    await freshPage();
    clickToggle();
    expect(readout()).toEqual({ value: '\u2014', title: null, connected: false, live: false });
  });

  // dpi, dpi_connected → shown value, title (en), classes
  it.each([
    [null, false, '\u2014', 'DPI PORT NOT CONNECTED', false, false],
    [null, true, '\u2014', 'DPI PORT CONNECTED \u00B7 WAITING FOR DATA', true, false],
    [1600, false, '1600', 'DPI DATA RECEIVED', false, true],
    [26000, true, '26000', 'DPI DATA RECEIVED', true, true],
  ])('dpi %j, connected %j', async (dpi, connected, value, title, isConnected, isLive) => {
    const i18n = await freshPage('en');
    i18n.updateDpiReadout(snapshot({ dpi, dpi_connected: connected }));
    expect(readout()).toEqual({ value, title, connected: isConnected, live: isLive });
  });

  it('drops both classes again when the port goes away', async () => {
    const i18n = await freshPage('en');
    i18n.updateDpiReadout(snapshot({ dpi: 800, dpi_connected: true }));
    i18n.updateDpiReadout(snapshot({ dpi: null, dpi_connected: false }));
    expect(readout()).toEqual({ value: '\u2014', title: 'DPI PORT NOT CONNECTED', connected: false, live: false });
  });

  it('its title follows a language switch once a snapshot was shown', async () => {
    const i18n = await freshPage();
    const s = snapshot({ dpi: null, dpi_connected: true });
    i18n.setLastSnapshot(s);
    i18n.updateDpiReadout(s);
    expect(section().title).toBe('DPI 通信口已连接 · 等待数据');
    clickToggle();
    expect(section().title).toBe('DPI PORT CONNECTED · WAITING FOR DATA');
    expect(i18n.lastSnapshot).toBe(s);
  });
});

describe('bounced button tiles', () => {
  const bounced = snapshot({
    button_bounces: [
      { button: 'left', count: 2, shortest_ms: 4.75 },
      { button: 'x2', count: 1234, shortest_ms: 0 },
    ],
  });
  // The element tree, which must not change: every element's tag and id, in order.
  const tree = () => [...byId('app').querySelectorAll('*')].map((e) => `${e.tagName}#${e.id}`);
  const marked = () => [...document.querySelectorAll('.button-event.bounced')].map((t) => t.dataset.button);
  const tile = (button) => $(`.button-event[data-button="${button}"]`);

  it.each([
    ['en', 'Switch bounced 2\u00D7 \u00B7 shortest gap 4.75 ms',
      `Switch bounced ${(1234).toLocaleString()}\u00D7 \u00B7 shortest gap 0 ms`],
    [undefined, '按键抖动 2 次 \u00B7 最短间隔 4.75 毫秒',
      `按键抖动 ${(1234).toLocaleString()} 次 \u00B7 最短间隔 0 毫秒`],
  ])('language %s: class and tooltip on the bounced tiles only, cleared with the snapshot', async (stored, left, x2) => {
    const i18n = await freshPage(stored);
    const before = tree();
    i18n.setLastSnapshot(bounced);
    i18n.updateBounceMarks(bounced);
    expect(marked()).toEqual(['left', 'x2']);
    expect([tile('left').title, tile('x2').title]).toEqual([left, x2]);
    for (const name of ['middle', 'right', 'x1']) expect(tile(name).hasAttribute('title')).toBe(false);
    expect(tree()).toEqual(before);

    const cleared = snapshot({ button_bounces: [] });
    i18n.setLastSnapshot(cleared);
    i18n.updateBounceMarks(cleared);
    expect(marked()).toEqual([]);
    expect(document.querySelectorAll('.button-event[title]')).toHaveLength(0);
    expect(tree()).toEqual(before);
  });

  it('follows a switch of language', async () => {
    const i18n = await freshPage('en');
    i18n.setLastSnapshot(bounced);
    i18n.updateBounceMarks(bounced);
    clickToggle();
    expect(tile('left').title).toBe('按键抖动 2 次 \u00B7 最短间隔 4.75 毫秒');
    clickToggle();
    expect(tile('left').title).toBe('Switch bounced 2\u00D7 \u00B7 shortest gap 4.75 ms');
  });

  it('reads a snapshot without the key as nothing bounced', async () => {
    const i18n = await freshPage('en');
    i18n.updateBounceMarks(bounced);
    const older = { ...bounced };
    delete older.button_bounces;
    i18n.updateBounceMarks(older);
    expect(marked()).toEqual([]);
  });
});
