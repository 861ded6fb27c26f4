// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { vi } from 'vitest';
import { freshRenderer, pt, snap, strokes, visibleStrokes } from './trace-fixtures.js';

const GREEN = '#00ff00';
const BLUE = '#57a9ff';
const RED = '#ff7260';
const AMBER = '#ffb13b';
const ORANGE = '#ff8a3d';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('strokeColorFor', () => {
  const cases = [
    [[], false, null],
    [['left'], false, GREEN],
    [['middle'], false, BLUE],
    [['right'], false, RED],
    [['x1'], false, AMBER],
    [['x2'], false, ORANGE],
    [['left', 'right'], false, GREEN],
    [['middle', 'right'], false, BLUE],
    [['right', 'x2'], false, RED],
    [['x1', 'x2'], false, AMBER],
    [[], true, GREEN],
    [['right'], true, GREEN],
  ];
  it.each(cases)('buttons %j with auto trace %s → %s', async (held, auto, color) => {
    const { trace, autoTrace } = await freshRenderer();
    autoTrace.checked = auto;
    expect(trace.strokeColorFor(pt(0, 0, ...held).buttons)).toBe(color);
  });
});

describe('resizeCanvas', () => {
  it.each([
    // ratio, box, backing store, line width
    [2, [1000.5, 700.25], [2001, 1401], 0.5],
    [1, [1000.5, 700.25], [1001, 700], 1],
    [1.5, [333, 201], [500, 302], 1 / 1.5],
    [0.5, [640, 480], [640, 480], 1],
    [undefined, [640, 480], [640, 480], 1],
  ])('ratio %s, box %j → backing store %j, line width %s', async (ratio, [w, h], [bw, bh], lineWidth) => {
    const { trace, canvas, ctx } = await freshRenderer({ width: w, height: h, ratio });
    canvas.width = 1;
    ctx.ops.length = 0;
    trace.resizeCanvas();
    const r = ratio >= 1 ? ratio : 1;
    expect([canvas.width, canvas.height]).toEqual([bw, bh]);
    expect(trace.traceState).toMatchObject({ canvasWidth: w, canvasHeight: h, pixelRatio: r, penDown: false });
    expect(ctx.ops).toContainEqual(['setTransform', r, 0, 0, r, 0, 0]);
    expect(ctx.lineWidth).toBeCloseTo(lineWidth, 12);
    expect([ctx.lineCap, ctx.lineJoin, ctx.strokeStyle, ctx.shadowColor, ctx.shadowBlur])
      .toEqual(['butt', 'miter', GREEN, 'transparent', 0]);
  });

  it('lifts the pen, so the next point only puts it down', async () => {
    const { trace, ctx } = await freshRenderer();
    trace.drawSnapshotPoints(snap([pt(10, 10, 'left'), pt(20, 10, 'left')]));
    trace.resizeCanvas();
    ctx.ops.length = 0;
    trace.drawSnapshotPoints(snap([pt(30, 10, 'left')]));
    expect(visibleStrokes(ctx.ops)).toEqual([]);
  });
});

describe('drawSnapshotPoints', () => {
  it('draws nothing for a single point or an empty snapshot, and only puts the pen down', async () => {
    const { trace, ctx } = await freshRenderer();
    trace.drawSnapshotPoints(snap([]));
    expect(ctx.ops).toEqual([]);
    trace.drawSnapshotPoints(snap([pt(5, 6, 'left')]));
    expect(visibleStrokes(ctx.ops)).toEqual([]);
    expect(trace.traceState).toMatchObject({ penDown: true, penX: 5, penY: 6 });
  });

  const runs = [
    {
      name: 'one colour is one path with one stroke',
      points: [pt(1, 1, 'left'), pt(2, 2, 'left'), pt(3, 3, 'left'), pt(4, 4, 'left')],
      want: [{ color: GREEN, path: [[1, 1], [2, 2], [3, 3], [4, 4]] }],
    },
    {
      name: 'a colour change mid-stroke starts a new path at the pen, in the second point\'s colour',
      points: [pt(1, 1, 'left'), pt(2, 2, 'left'), pt(3, 3, 'right'), pt(4, 4, 'right')],
      want: [
        { color: GREEN, path: [[1, 1], [2, 2]] },
        { color: RED, path: [[2, 2], [3, 3], [4, 4]] },
      ],
    },
    {
      name: 'a buttonless point ends the run; the next held point draws from it',
      points: [pt(1, 1, 'left'), pt(2, 2, 'left'), pt(3, 3), pt(4, 4), pt(5, 5, 'middle')],
      want: [
        { color: GREEN, path: [[1, 1], [2, 2]] },
        { color: BLUE, path: [[4, 4], [5, 5]] },
      ],
    },
    {
      name: 'a point outside lifts the pen; the next inside point only puts it down',
      points: [pt(1, 1, 'left'), pt(2, 2, 'left'), pt(-0.5, 3, 'left'), pt(4, 4, 'left'), pt(5, 5, 'left')],
      want: [
        { color: GREEN, path: [[1, 1], [2, 2]] },
        { color: GREEN, path: [[4, 4], [5, 5]] },
      ],
    },
    {
      name: 'both edges are inside',
      points: [pt(0, 0, 'x2'), pt(800, 600, 'x2'), pt(800.01, 600, 'x2'), pt(0, 600.01, 'x2')],
      want: [{ color: ORANGE, path: [[0, 0], [800, 600]] }],
    },
    {
      name: 'a point with no position counts as outside',
      points: [pt(1, 1, 'left'), { screen_x: undefined, screen_y: 2, buttons: { left: true } }, pt(3, 3, 'left'), pt(4, 4, 'left')],
      want: [{ color: GREEN, path: [[3, 3], [4, 4]] }],
    },
  ];
  it.each(runs)('$name', async ({ points, want }) => {
    const { trace, ctx } = await freshRenderer();
    trace.drawSnapshotPoints(snap(points));
    expect(visibleStrokes(ctx.ops)).toEqual(want);
    // Every path that was begun is stroked exactly once, and nothing is left open.
    const begun = ctx.ops.filter(([n]) => n === 'beginPath').length;
    expect(strokes(ctx.ops)).toHaveLength(begun);
  });

  it('draws in the left colour with auto trace on, buttons or not', async () => {
    const { trace, ctx, autoTrace } = await freshRenderer();
    autoTrace.checked = true;
    trace.drawSnapshotPoints(snap([pt(1, 1), pt(2, 2), pt(3, 3, 'right')]));
    expect(visibleStrokes(ctx.ops)).toEqual([{ color: GREEN, path: [[1, 1], [2, 2], [3, 3]] }]);
  });

  it('continues from the last point of the previous snapshot and strokes at the end of each call', async () => {
    const { trace, ctx } = await freshRenderer();
    trace.drawSnapshotPoints(snap([pt(1, 1, 'left'), pt(2, 2, 'left')]));
    trace.drawSnapshotPoints(snap([pt(3, 3, 'left')]));
    trace.drawSnapshotPoints(snap([pt(4, 4)]));
    trace.drawSnapshotPoints(snap([pt(5, 5, 'x1')]));
    expect(visibleStrokes(ctx.ops)).toEqual([
      { color: GREEN, path: [[1, 1], [2, 2]] },
      { color: GREEN, path: [[2, 2], [3, 3]] },
      { color: AMBER, path: [[4, 4], [5, 5]] },
    ]);
  });

  it('clearTrace erases the canvas box under the standing transform and lifts the pen', async () => {
    const { trace, ctx } = await freshRenderer({ width: 1000.5, height: 700.25, ratio: 2 });
    trace.drawSnapshotPoints(snap([pt(1, 1, 'left')]));
    ctx.ops.length = 0;
    trace.clearTrace();
    expect(ctx.ops).toEqual([['clearRect', 0, 0, 1000.5, 700.25]]);
    trace.drawSnapshotPoints(snap([pt(2, 2, 'left')]));
    expect(visibleStrokes(ctx.ops)).toEqual([]);
  });

  it('places points by the window until the first mouse move, then by the screen offset', async () => {
    const { trace, ctx, canvas } = await freshRenderer({ left: 10, top: 20 });
    const window = { window_x: 100, window_y: 50 };
    // Window mapping: (screen − window) ÷ s − box edge, with s at least 0.01.
    trace.drawSnapshotPoints(snap([pt(150, 90, 'left'), pt(170, 110, 'left')], { ...window, scale_factor: 2 }));
    trace.clearTrace();
    // A scale factor of 0 is taken as 0.01: an eighth of a point becomes 12.5 CSS px.
    trace.drawSnapshotPoints(snap([pt(100.125, 50.25, 'left'), pt(100.25, 50.5, 'left')], { ...window, scale_factor: 0 }));
    trace.clearTrace();
    trace.handleMouseMove({ screenX: 500, screenY: 400, clientX: 470, clientY: 300 });
    // Offset mapping: screen − offset (30, 100) − box edge; window and scale no longer matter.
    trace.drawSnapshotPoints(snap([pt(150, 190, 'left'), pt(160, 200, 'left')], { ...window, scale_factor: 2 }));

    const paths = visibleStrokes(ctx.ops).map((s) => s.path);
    expect(paths[0]).toEqual([[15, 0], [25, 10]]);
    expect(paths[1].flat().map((v) => Math.round(v * 1e6) / 1e6)).toEqual([2.5, 5, 15, 30]);
    expect(paths[2]).toEqual([[110, 70], [120, 80]]);
    // The canvas box is measured once per call, not per point.
    expect(canvas.getBoundingClientRect).toHaveBeenCalledTimes(1 + 3);
  });
});
