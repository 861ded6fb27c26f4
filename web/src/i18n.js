// The page's two languages: the text table, the stored choice and the routines that put the
// texts (and the two readouts whose wording depends on the language) on the page.

export const translations = {
  en: {
    canvasAria: 'Mouse movement trace',
    captureStatus: 'CAPTURE STATUS',
    autoTrace: 'AUTO TRACE',
    instructionDetail:
      'Clear the trace: press and release both mouse buttons together, or press and release Space.',
    clearHelpLabel: 'Show clear trace instructions',
    inputFooter: 'Ombrelworks',
    build: 'BUILD 0.1.1',
    receiving: 'RECEIVING',
    waitingForMotion: 'WAITING FOR MOTION',
    captureError: 'CAPTURE ERROR',
    inputMonitoringRequired: 'INPUT MONITORING REQUIRED',
    switchToChinese: 'Switch to Chinese',
    switchToEnglish: '切换到 English',
    hidDisconnected: 'DPI PORT NOT CONNECTED',
    hidConnected: 'DPI PORT CONNECTED \u00b7 WAITING FOR DATA',
    hidLive: 'DPI DATA RECEIVED',
    bounceTooltip: 'Switch bounced {count}\u00d7 \u00b7 shortest gap {gap} ms',
    accessNodesUnreadable:
      'Quorvane may not read the mouse itself: every readout comes from the display server, so '
      + 'per-report timing and switch chatter are lost. Install the quorvane package\u2019s udev '
      + 'rule (or join the input group), then plug the mouse in again.',
    accessNoMouse: 'No mouse was found: every readout comes from the display server.',
    accessNoDisplay: 'No X display with XInput2: the pointer\u2019s position and trace need one.',
    accessInputMonitoring:
      'Switch on Input Monitoring for Quorvane in System Settings, Privacy & Security, then '
      + 'open Quorvane again.',
  },
  zh: {
    canvasAria: '鼠标移动轨迹',
    captureStatus: '捕获状态',
    autoTrace: '自动画线',
    instructionDetail: '清空轨迹\uff1a同时按下并松开鼠标左键和右键\uff0c或按下并松开空格键\u3002',
    clearHelpLabel: '显示清空轨迹说明',
    inputFooter: 'Ombrelworks',
    build: '构建 0.1.1',
    receiving: '接收中',
    waitingForMotion: '等待移动',
    captureError: '捕获错误',
    inputMonitoringRequired: '需要输入监控权限',
    switchToChinese: '切换到中文',
    switchToEnglish: '切换到 English',
    hidDisconnected: '未检测到 DPI 通信口',
    hidConnected: 'DPI 通信口已连接 \u00b7 等待数据',
    hidLive: '已接收 DPI 数据',
    bounceTooltip: '按键抖动 {count} 次 \u00b7 最短间隔 {gap} 毫秒',
    accessNodesUnreadable:
      'Quorvane 无法直接读取鼠标\uff0c所有读数来自显示服务器\uff0c因此无法获得逐个报告的时序和按键抖动\u3002'
      + '请安装 quorvane 软件包的 udev 规则\uff08或加入 input 组\uff09\uff0c然后重新插入鼠标\u3002',
    accessNoMouse: '未找到鼠标\uff1a所有读数来自显示服务器\u3002',
    accessNoDisplay: '没有支持 XInput2 的 X 显示\uff1a指针位置和轨迹需要显示\u3002',
    accessInputMonitoring:
      '请在\u201c系统设置\u201d的\u201c隐私与安全性\u201d中为 Quorvane 打开\u201c输入监控\u201d\uff0c然后重新打开 Quorvane\u3002',
  },
};

export const LANGUAGE_KEY = 'quorvane-language';

/** "en" or "zh"; Chinese unless English was chosen and stored. */
export let currentLanguage = 'zh';

/** The snapshot the readouts showed last, or null before the first readout refresh. */
export let lastSnapshot = null;

export function setLastSnapshot(snapshot) {
  lastSnapshot = snapshot;
}

/**
 * Reads the stored choice. Only the exact value "en" selects English; a missing entry, any
 * other value, or a web view without usable storage falls back to Chinese silently.
 */
export function loadLanguage() {
  let stored;
  try {
    stored = window.localStorage.getItem(LANGUAGE_KEY);
  } catch {
    stored = null;
  }
  currentLanguage = stored === 'en' ? 'en' : 'zh';
  return currentLanguage;
}

// The choice is known before the interface is built.
loadLanguage();

export function translate(key) {
  return translations[currentLanguage][key];
}

export function statusText(snapshot) {
  if (!snapshot) return translate('waitingForMotion');
  if (snapshot.capture_permission !== 'granted') return translate('inputMonitoringRequired');
  if (!snapshot.active) return translate('waitingForMotion');
  return translate('receiving');
}

// The capture status's tooltip per access reason of the snapshot: what is lost and the way out.
const ACCESS_TOOLTIPS = {
  nodes_unreadable: 'accessNodesUnreadable',
  no_mouse: 'accessNoMouse',
  no_display: 'accessNoDisplay',
  input_monitoring: 'accessInputMonitoring',
};

/** The capture status's tooltip for a snapshot, or null when there is nothing to tell. */
export function statusTooltip(snapshot) {
  const key = snapshot ? ACCESS_TOOLTIPS[snapshot.capture_access_reason] : undefined;
  return key === undefined ? null : translate(key);
}

/** Gives the capture status its tooltip, or takes it away; written only when it changes. */
export function updateStatusTooltip(snapshot) {
  const status = document.getElementById('capture-status');
  const title = statusTooltip(snapshot);
  if (title === null) {
    if (status.hasAttribute('title')) status.removeAttribute('title');
  } else if (status.title !== title) {
    status.title = title;
  }
}

export function updateDpiReadout(snapshot) {
  // A missing value counts as unknown, like null, so "undefined" never reaches the readout.
  const known = snapshot.dpi !== null && snapshot.dpi !== undefined;
  const connected = snapshot.dpi_connected === true;
  const section = document.querySelector('.dpi-section');
  // Written only when different: replacing a text with the same text still repaints it.
  const value = document.getElementById('dpi-value');
  const text = known ? String(snapshot.dpi) : '\u2014';
  if (value.textContent !== text) value.textContent = text;
  const title = translate(known ? 'hidLive' : connected ? 'hidConnected' : 'hidDisconnected');
  if (section.title !== title) section.title = title;
  section.classList.toggle('connected', connected);
  section.classList.toggle('live', known);
}

/**
 * Marks the live tile of every button whose switch bounced since the last clear (class
 * "bounced") and gives it a tooltip with the count and the shortest gap; the others lose both.
 */
export function updateBounceMarks(snapshot) {
  const bounced = new Map((snapshot.button_bounces ?? []).map((b) => [b.button, b]));
  for (const tile of document.querySelectorAll('.button-event[data-button]')) {
    const b = bounced.get(tile.dataset.button);
    tile.classList.toggle('bounced', b !== undefined);
    const title = b === undefined ? null : translate('bounceTooltip')
      .replace('{count}', b.count.toLocaleString())
      .replace('{gap}', String(Number(b.shortest_ms.toFixed(2))));
    if (title === null) {
      if (tile.hasAttribute('title')) tile.removeAttribute('title');
    } else if (tile.title !== title) {
      tile.title = title;
    }
  }
}

export function applyLocalization() {
  for (const element of document.querySelectorAll('[data-i18n]')) {
    element.textContent = translate(element.dataset.i18n);
  }

  document.getElementById('trace-canvas').setAttribute('aria-label', translate('canvasAria'));

  const toggle = document.getElementById('language-toggle');
  const toggleTitle = translate(currentLanguage === 'en' ? 'switchToChinese' : 'switchToEnglish');
  toggle.textContent = currentLanguage === 'en' ? '中文' : 'EN';
  toggle.title = toggleTitle;
  toggle.setAttribute('aria-label', toggleTitle);

  document.getElementById('clear-help-button').setAttribute('aria-label', translate('clearHelpLabel'));

  document.getElementById('capture-status').textContent = statusText(lastSnapshot);
  updateStatusTooltip(lastSnapshot);

  if (lastSnapshot) {
    updateDpiReadout(lastSnapshot);
    updateBounceMarks(lastSnapshot);
  }

  const [inputSpan, buildSpan] = document.querySelectorAll('footer.app-footer > span');
  inputSpan.textContent = translate('inputFooter');
  buildSpan.textContent = translate('build');
}

export function switchLanguage() {
  currentLanguage = currentLanguage === 'en' ? 'zh' : 'en';
  try {
    window.localStorage.setItem(LANGUAGE_KEY, currentLanguage);
  } catch {
    // Without storage the switch still applies; it just is not remembered.
  }
  applyLocalization();
}

export function initLanguageToggle() {
  document.getElementById('language-toggle').addEventListener('click', switchLanguage);
}
