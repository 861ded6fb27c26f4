// The interface's element tree. The markup is static (no run-time data goes into it), so it
// is parsed once from a template and put into #app in a single insertion; afterwards only
// texts, attributes, classes and custom properties change.
import logoUrl from '../brand/quorvane-logo.png';

const LIVE_TILES = [
  ['left', 'L'],
  ['middle', 'M'],
  ['right', 'R'],
  ['x1', '4'],
  ['x2', '5'],
];

const liveTile = ([button, label]) => `
  <div class="button-event" data-button="${button}">
    <b>${label}</b>
    <span><i id="${button}-down">0</i>/<i id="${button}-up">0</i></span>
  </div>`;

const reservedTile = (label) => `
  <div class="button-event reserved" aria-disabled="true">
    <b>${label}</b>
    <span><i>0</i>/<i>0</i></span>
  </div>`;

const RESERVED_LABELS = [6, 7, 8, 9, 10, 11, 12];

export const MARKUP = `
<main class="app-shell">
  <section class="canvas-stage">
    <canvas id="trace-canvas" aria-label="鼠标移动轨迹"></canvas>
  </section>
  <section class="perimeter-frame" aria-label="Mouse input metrics">
    <header class="topbar">
      <div class="brand">
        <img class="brand-logo" src="${logoUrl}" alt="Ombrel Quorvane" draggable="false">
      </div>
      <div class="button-console-anchor">
        <div class="top-metrics" aria-label="Polling rate and DPI">
          <div class="top-metric polling-rate-metric">
            <span>RATE:</span><strong id="observed-rate">0</strong><em>Hz</em>
          </div>
          <div class="top-metric dpi-section">
            <span>DPI:</span><strong id="dpi-value">\u2014</strong>
          </div>
        </div>
        <section class="button-console" aria-label="Mouse button events">
          ${LIVE_TILES.map(liveTile).join('')}
          ${RESERVED_LABELS.map(reservedTile).join('')}
        </section>
      </div>
      <div class="session-state">
        <span class="status-dot" id="status-dot"></span>
        <div>
          <small data-i18n="captureStatus"></small>
          <strong id="capture-status">READY</strong>
        </div>
        <button type="button" class="language-toggle" id="language-toggle"></button>
      </div>
    </header>
    <aside class="corner-info" aria-label="Pointer metrics">
      <div class="corner-readouts">
        <section class="coordinate-row position-section">
          <span>POSITION</span><strong class="coordinate-value" id="cursor-position">[0,0]</strong>
        </section>
        <section class="coordinate-row max-position-section">
          <span>MAX POSITION</span><strong class="coordinate-value" id="max-position">[0,0]</strong>
        </section>
      </div>
      <label class="auto-trace-toggle" for="auto-trace">
        <input type="checkbox" id="auto-trace">
        <span data-i18n="autoTrace"></span>
        <button type="button" class="clear-help-button" id="clear-help-button" aria-describedby="clear-help-message">?</button>
        <span class="clear-help-message" id="clear-help-message" role="tooltip" data-i18n="instructionDetail"></span>
      </label>
    </aside>
    <aside class="wheel-control vertical-wheel-control">
      <div class="vertical-wheel-layout">
        <div class="direction-value wheel-up-value"><strong id="wheel-up-count">0</strong></div>
        <div class="vertical-meter-row">
          <div class="raw-wheel-track raw-wheel-track-vertical">
            <i id="wheel-raw-marker"></i>
            <strong class="track-raw-value" id="wheel-raw-value">0</strong>
          </div>
        </div>
        <div class="direction-value wheel-down-value"><strong id="wheel-down-count">0</strong></div>
      </div>
    </aside>
    <aside class="wheel-control horizontal-wheel-control">
      <div class="horizontal-wheel-layout">
        <div class="direction-value wheel-left-value"><strong id="side-wheel-left-count">0</strong></div>
        <div class="horizontal-meter-stack">
          <div class="raw-wheel-track raw-wheel-track-horizontal">
            <i id="side-wheel-raw-marker"></i>
            <strong class="track-raw-value" id="side-wheel-raw-value">0</strong>
          </div>
        </div>
        <div class="direction-value wheel-right-value"><strong id="side-wheel-right-count">0</strong></div>
      </div>
      <footer class="app-footer"><span>INPUT: RAW INPUT</span><span>BUILD 0.1.0-MAC-R6</span></footer>
    </aside>
  </section>
</main>`
  // Indentation is for reading only; no white-space text nodes between elements.
  .replace(/>\s+</g, '><')
  .trim();

/** Replaces the content of `root` (the #app container) with the whole interface at once. */
export function buildInterface(root) {
  const template = document.createElement('template');
  template.innerHTML = MARKUP;
  root.replaceChildren(template.content);
}
