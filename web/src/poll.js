// The page's engine: enables capture, polls a snapshot on display frames, shows it in the
// readouts, hands it to the trace renderer and turns the two clear gestures into a clear.

import { invoke } from './commands.js';
import {
  applyLocalization,
  setLastSnapshot,
  statusText,
  translate,
  updateBounceMarks,
  updateDpiReadout,
  updateStatusTooltip,
} from './i18n.js';
import { clearTrace, drawSnapshotPoints, handleMouseMove, resizeCanvas } from './trace.js';

// Polls are at least one 60 Hz frame apart by frame timestamps. Browsers round and jitter those
// timestamps (chromium to 0.1 ms), so on a 60 Hz display an interval often measures 16.6 ms; an
// exact comparison would let every such frame pass without a poll and halve the polling rate.
// The tolerance absorbs that while a 120 Hz display (8.3 ms frames) still polls every other one.
const FRAME_INTERVAL = 1000 / 60;
const FRAME_TOLERANCE = 1;
const READOUT_INTERVAL = 100;
const METER_BASE_RANGE = 100;
const METER_LIMIT = 9999;
const VERTICAL_TICK_BASE = 15;
const HORIZONTAL_TICK_BASE = 19;
const BUTTONS = ['left', 'middle', 'right', 'x1', 'x2'];

// One instance for the page. Times are animation-frame timestamps in ms.
export const pageState = {
  lastClearSignal: 0,
  lastPollTime: 0,
  lastReadoutTime: 0,
  clearInFlight: false,
  spaceArmed: false,
  verticalMeter: { range: METER_BASE_RANGE, previousTotalCount: 0 },
  horizontalMeter: { range: METER_BASE_RANGE, previousTotalCount: 0 },
};

// Where the next frame comes from; tests swap in a clock they drive by hand.
export const frameSource = {
  request: (callback) => window.requestAnimationFrame(callback),
};

// Counts follow the web view's own locale, not the page's chosen language.
const localeNumber = new Intl.NumberFormat();

let elements = null;

function el() {
  if (elements) return elements;
  const byId = (id) => document.getElementById(id);
  elements = {
    rate: byId('observed-rate'),
    position: byId('cursor-position'),
    maxPosition: byId('max-position'),
    status: byId('capture-status'),
    statusDot: byId('status-dot'),
    wheelUp: byId('wheel-up-count'),
    wheelDown: byId('wheel-down-count'),
    wheelTrack: document.querySelector('.raw-wheel-track-vertical'),
    wheelMarker: byId('wheel-raw-marker'),
    wheelValue: byId('wheel-raw-value'),
    sideLeft: byId('side-wheel-left-count'),
    sideRight: byId('side-wheel-right-count'),
    sideTrack: document.querySelector('.raw-wheel-track-horizontal'),
    sideMarker: byId('side-wheel-raw-marker'),
    sideValue: byId('side-wheel-raw-value'),
    buttons: BUTTONS.map((name) => ({
      name,
      down: byId(`${name}-down`),
      up: byId(`${name}-up`),
      tile: document.querySelector(`.button-event[data-button="${name}"]`),
    })),
  };
  return elements;
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// An inline property written again with the value it holds is still a write to the element's
// style; at rest every refresh would repeat all of them for nothing.
function setStyleProperty(element, name, value) {
  if (element.style.getPropertyValue(name) !== value) element.style.setProperty(name, value);
}

function showCaptureError() {
  setText(el().status, translate('captureError'));
}

export function updateWheelMeter(value, countSum, meter, track, marker, tickBase, inverted) {
  const clamped = Math.min(METER_LIMIT, Math.max(-METER_LIMIT, value));
  // Counts that went down mean a clear: start again from the base range.
  if (countSum < meter.previousTotalCount) meter.range = METER_BASE_RANGE;
  meter.previousTotalCount = countSum;
  meter.range = Math.min(METER_LIMIT, Math.max(METER_BASE_RANGE, meter.range, Math.abs(clamped)));

  let position = 50 + (clamped / meter.range) * 50;
  if (inverted) position = 100 - position;
  setStyleProperty(marker, '--marker-position', `${position}%`);

  const spacing = tickBase / (1 + Math.log10(meter.range / METER_BASE_RANGE));
  setStyleProperty(track, '--tick-spacing', `${spacing.toFixed(2)}px`);
  return clamped;
}

export function updateReadouts(snapshot) {
  const e = el();
  const m = snapshot.metrics;
  setLastSnapshot(snapshot);

  setText(e.rate, String(snapshot.observed_rate));
  setText(e.position, `[${m.position[0]},${m.position[1]}]`);
  setText(e.maxPosition, `[${m.max_x},${m.max_y}]`);
  updateDpiReadout(snapshot);

  setText(e.wheelUp, localeNumber.format(m.wheel_up_count));
  setText(e.wheelDown, localeNumber.format(m.wheel_down_count));
  const wheel = updateWheelMeter(
    m.wheel_delta,
    m.wheel_up_count + m.wheel_down_count,
    pageState.verticalMeter,
    e.wheelTrack,
    e.wheelMarker,
    VERTICAL_TICK_BASE,
    true,
  );
  setText(e.wheelValue, localeNumber.format(wheel));

  setText(e.sideLeft, localeNumber.format(m.side_wheel_left_count));
  setText(e.sideRight, localeNumber.format(m.side_wheel_right_count));
  const side = updateWheelMeter(
    m.side_wheel_delta,
    m.side_wheel_left_count + m.side_wheel_right_count,
    pageState.horizontalMeter,
    e.sideTrack,
    e.sideMarker,
    HORIZONTAL_TICK_BASE,
    false,
  );
  setText(e.sideValue, localeNumber.format(side));

  const counts = m.button_counts;
  for (const button of e.buttons) {
    setText(button.down, localeNumber.format(counts[`${button.name}_down`]));
    setText(button.up, localeNumber.format(counts[`${button.name}_up`]));
    button.tile.classList.toggle('pressed', m.buttons[button.name] === true);
  }
  updateBounceMarks(snapshot);

  e.statusDot.classList.toggle('live', snapshot.active === true);
  setText(e.status, statusText(snapshot));
  updateStatusTooltip(snapshot);
}

// At most one clear runs at a time; a second request while one is outstanding is dropped.
export async function requestClear() {
  if (pageState.clearInFlight) return;
  pageState.clearInFlight = true;
  try {
    await invoke('clear_capture');
    clearTrace();
  } finally {
    pageState.clearInFlight = false;
  }
}

// Frames form one chain: the next one is requested only once this poll has finished, so a slow
// answer lowers the polling rate instead of queueing requests.
export async function pollFrame(t) {
  if (t - pageState.lastPollTime < FRAME_INTERVAL - FRAME_TOLERANCE) {
    frameSource.request(pollFrame);
    return;
  }
  pageState.lastPollTime = t;
  try {
    const snapshot = await invoke('get_capture_snapshot');
    if (t - pageState.lastReadoutTime >= READOUT_INTERVAL) {
      updateReadouts(snapshot);
      pageState.lastReadoutTime = t;
    }
    if (snapshot.clear_signal !== pageState.lastClearSignal) {
      // Noted before the clear, so a failed clear is not retried for this signal.
      pageState.lastClearSignal = snapshot.clear_signal;
      await requestClear();
    }
    // Drawn after the clear, so this snapshot's points land on the emptied trace.
    drawSnapshotPoints(snapshot);
  } catch (error) {
    console.error('Capture polling failed', error);
    showCaptureError();
  }
  frameSource.request(pollFrame);
}

function onKeyDown(event) {
  if (event.code !== 'Space' || event.repeat) return;
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  pageState.spaceArmed = true;
  event.preventDefault();
}

function onKeyUp(event) {
  if (event.code !== 'Space' || !pageState.spaceArmed) return;
  pageState.spaceArmed = false;
  // Not awaited; a failed keyboard clear leaves the trace as it was and shows nothing.
  requestClear().catch(() => {});
  event.preventDefault();
}

// `signal` lets a test detach the handlers; the page itself never stops.
export async function start({ signal } = {}) {
  applyLocalization();
  const e = el();
  e.statusDot.classList.add('armed');
  setText(e.status, translate('waitingForMotion'));
  resizeCanvas();

  const on = (target, type, handler) => target.addEventListener(type, handler, { signal });
  on(window, 'beforeunload', () => {
    invoke('set_capture_enabled', { enabled: false }).catch(() => {});
  });
  on(window, 'resize', () => resizeCanvas());
  // This module can run before the style sheet applies (the script precedes the link in the
  // built page), leaving the canvas at its default 300 x 150: measure again once all is loaded.
  if (document.readyState !== 'complete') on(window, 'load', () => resizeCanvas());
  on(window, 'keydown', onKeyDown);
  on(window, 'keyup', onKeyUp);
  on(window, 'blur', () => {
    pageState.spaceArmed = false;
  });
  on(window, 'contextmenu', (event) => event.preventDefault());
  on(window, 'mousemove', handleMouseMove);

  try {
    await invoke('set_capture_enabled', { enabled: true });
  } catch (error) {
    console.error('Failed to start capture', error);
    showCaptureError();
  }
  frameSource.request(pollFrame);
}
