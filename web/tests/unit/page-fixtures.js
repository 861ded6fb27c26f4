// A fresh page in jsdom: the stored language as given, the interface built, the toggle wired
// and the texts localised, as main.js and the engine's start-up do it. Modules are re-imported
// so the language is read anew from storage each time.
import { vi } from 'vitest';

export const LANGUAGE_KEY = 'quorvane-language';

export async function freshPage(stored, { localise = true } = {}) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem(LANGUAGE_KEY, stored);
  document.body.innerHTML = '<div id="app"></div>';
  vi.resetModules();
  const i18n = await import('../../src/i18n.js');
  const { buildInterface } = await import('../../src/dom.js');
  buildInterface(document.getElementById('app'));
  i18n.initLanguageToggle();
  if (localise) i18n.applyLocalization();
  return i18n;
}

export const $ = (selector) => document.querySelector(selector);
export const byId = (id) => document.getElementById(id);
export const clickToggle = () => byId('language-toggle').click();

/** Everything localisation may touch, for comparing whole states of the page. */
export function localisedState() {
  const toggle = byId('language-toggle');
  return {
    html: byId('app').innerHTML,
    toggle: [toggle.textContent, toggle.title, toggle.getAttribute('aria-label')],
  };
}

export function snapshot(overrides = {}) {
  return {
    points: [], polling_rate: 0, observed_rate: 0, stability: 0, active: false,
    window_x: 0, window_y: 0, scale_factor: 1, metrics: {}, clear_signal: 0,
    dpi: null, dpi_connected: false, capture_permission: 'granted', coordinate_space: 'quartz',
    button_bounces: [],
    ...overrides,
  };
}
