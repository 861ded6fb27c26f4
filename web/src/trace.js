// The trace renderer: draws each snapshot's motion points onto the full-window canvas and keeps
// what was drawn. Only new points are drawn; the canvas bitmap is the only store of the trace,
// and the pen carries the last point from one snapshot to the next.

export const traceColors = {
  left: '#00ff00',
  middle: '#57a9ff',
  right: '#ff7260',
  x1: '#ffb13b',
  x2: '#ff8a3d',
};

// One instance for the page. Sizes are CSS px; the pen is lifted until resizeCanvas has run.
export const traceState = {
  canvasWidth: 0,
  canvasHeight: 0,
  pixelRatio: 1,
  penDown: false,
  penX: 0,
  penY: 0,
  // Screen position of the viewport's top-left corner, from the last mouse move over the page.
  screenOffset: null,
};

let canvas = null;
let context = null;
let autoTraceSwitch = null;

function drawingContext() {
  if (!context) {
    canvas = document.getElementById('trace-canvas');
    context = canvas.getContext('2d', { alpha: true });
  }
  return context;
}

function autoTraceOn() {
  if (!autoTraceSwitch) autoTraceSwitch = document.getElementById('auto-trace');
  return Boolean(autoTraceSwitch && autoTraceSwitch.checked);
}

// The first held button of left, middle, right, x1, x2 decides; auto trace draws in left's colour.
function colorOf(buttons, autoTrace) {
  if (autoTrace || buttons.left) return traceColors.left;
  if (buttons.middle) return traceColors.middle;
  if (buttons.right) return traceColors.right;
  if (buttons.x1) return traceColors.x1;
  if (buttons.x2) return traceColors.x2;
  return null;
}

export function strokeColorFor(buttons) {
  return colorOf(buttons, autoTraceOn());
}

export function applyStrokeStyle() {
  const ctx = drawingContext();
  // One device pixel at every ratio.
  ctx.lineWidth = 1 / traceState.pixelRatio;
  ctx.lineCap = 'butt';
  ctx.lineJoin = 'miter';
  ctx.strokeStyle = traceColors.left;
  ctx.shadowColor = 'transparent';
  ctx.shadowBlur = 0;
}

export function resizeCanvas() {
  const ctx = drawingContext();
  const box = canvas.getBoundingClientRect();
  const ratio = window.devicePixelRatio;
  traceState.canvasWidth = box.width;
  traceState.canvasHeight = box.height;
  traceState.pixelRatio = ratio >= 1 ? ratio : 1;
  // Assigning the size empties the bitmap and resets the context's state, even when unchanged.
  canvas.width = Math.round(box.width * traceState.pixelRatio);
  canvas.height = Math.round(box.height * traceState.pixelRatio);
  ctx.setTransform(traceState.pixelRatio, 0, 0, traceState.pixelRatio, 0, 0);
  applyStrokeStyle();
  traceState.penDown = false;
}

export function clearTrace() {
  const ctx = drawingContext();
  // Under the standing transform; a rectangle edge that ends inside the rounded-up last device
  // row or column still clears that whole pixel.
  ctx.clearRect(0, 0, traceState.canvasWidth, traceState.canvasHeight);
  traceState.penDown = false;
}

// Mouse moves over the page tell where the viewport lies on the screen.
export function handleMouseMove(event) {
  traceState.screenOffset = { x: event.screenX - event.clientX, y: event.screenY - event.clientY };
}

export function drawSnapshotPoints(snapshot) {
  const points = snapshot.points;
  if (!points || points.length === 0) return;

  const ctx = drawingContext();
  const box = canvas.getBoundingClientRect();
  const left = box.left;
  const top = box.top;
  const scale = Math.max(0.01, snapshot.scale_factor);
  const autoTrace = autoTraceOn();
  const offset = traceState.screenOffset;
  const width = traceState.canvasWidth;
  const height = traceState.canvasHeight;
  const windowX = snapshot.window_x;
  const windowY = snapshot.window_y;

  let penDown = traceState.penDown;
  let penX = traceState.penX;
  let penY = traceState.penY;
  let pathColor = null; // colour of the open path; null while none is open

  for (let i = 0; i < points.length; i++) {
    const point = points[i];
    const color = autoTrace ? traceColors.left : colorOf(point.buttons, false);

    let x;
    let y;
    if (offset) {
      x = point.screen_x - offset.x - left;
      y = point.screen_y - offset.y - top;
    } else {
      x = (point.screen_x - windowX) / scale - left;
      y = (point.screen_y - windowY) / scale - top;
    }

    // Written so that NaN from a malformed point counts as outside.
    if (!(x >= 0 && x <= width && y >= 0 && y <= height)) {
      if (pathColor !== null) {
        ctx.stroke();
        pathColor = null;
      }
      penDown = false;
      continue;
    }

    if (!penDown) {
      penDown = true;
      penX = x;
      penY = y;
      if (color !== null) {
        ctx.strokeStyle = color;
        ctx.beginPath();
        ctx.moveTo(x, y);
        pathColor = color;
      }
      continue;
    }

    if (color === null) {
      if (pathColor !== null) {
        ctx.stroke();
        pathColor = null;
      }
      penX = x;
      penY = y;
      continue;
    }

    if (pathColor !== color) {
      if (pathColor !== null) ctx.stroke();
      ctx.strokeStyle = color;
      ctx.beginPath();
      ctx.moveTo(penX, penY);
      pathColor = color;
    }
    ctx.lineTo(x, y);
    penX = x;
    penY = y;
  }

  if (pathColor !== null) ctx.stroke();
  traceState.penDown = penDown;
  traceState.penX = penX;
  traceState.penY = penY;
}
