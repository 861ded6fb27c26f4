#!/usr/bin/env python3
"""`quorvane-cli rate --device RECORDING --json --plot FILE.svg` end to end: the SVG parses as
XML, and each device's scatter panel holds one point per interval (or the thinned set for a long
run) whose positions, read back through the panel's axis ranges, give the figures of the JSON
total line: time span, shortest and longest interval.

usage: rate_plot_test.py QUORVANE_CLI FIXTURE_DIR
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
cli, fixtures = sys.argv[1], sys.argv[2]
if sys.platform == "darwin":
    print("SKIP: on macOS rate reads live HID devices; --device takes no recording there")
    sys.exit(77)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def evdev_recording(path, intervals_us):
    """Frames (REL_X then SYN_REPORT) as 24-byte input_event records, starting at 50 s."""
    t = 50_000_000
    with open(path, "wb") as f:
        for d in [0] + intervals_us:
            t += d
            f.write(struct.pack("<qqHHi", t // 1_000_000, t % 1_000_000, 2, 0, 1))
            f.write(struct.pack("<qqHHi", t // 1_000_000, t % 1_000_000, 0, 0, 0))


def run_case(name, recording, max_points, nominal=None):
    with tempfile.TemporaryDirectory() as tmp:
        svg_path = os.path.join(tmp, "plot.svg")
        run = subprocess.run([cli, "rate", "--device", recording, "--json", "--plot", svg_path],
                             capture_output=True, text=True, timeout=60)
        check(run.returncode == 0, f"{name}: exit status {run.returncode}: {run.stderr}")
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        total = [line for line in lines if "seconds" in line]
        check(len(total) == 1, f"{name}: expected one total line, got {len(total)}")
        total = total[0]
        root = ET.parse(svg_path).getroot()  # raises on malformed XML
    check(root.tag == SVG + "svg", f"{name}: root element is {root.tag}")
    panels = root.findall(f".//{SVG}g[@class='intervals']")
    check(len(panels) == 1, f"{name}: {len(panels)} scatter panels")
    panel = panels[0]
    frame = panel.find(f"{SVG}rect")
    left, top = float(frame.get("x")), float(frame.get("y"))
    width, height = float(frame.get("width")), float(frame.get("height"))
    x_max, y_max = float(panel.get("data-x-max")), float(panel.get("data-y-max"))
    d = panel.find(f"{SVG}path[@class='points']").get("d")
    points = [(float(x), float(y)) for x, y in re.findall(r"M([-\d.]+) ([-\d.]+)h0", d)]
    check(len(points) == d.count("M"), f"{name}: unreadable path commands")
    check(int(panel.get("data-points")) == len(points),
          f"{name}: data-points {panel.get('data-points')} but {len(points)} points")
    expected = min(total["intervals"], max_points)
    if total["intervals"] <= max_points:
        check(len(points) == expected, f"{name}: {len(points)} points for {expected} intervals")
    else:
        check(0 < len(points) <= max_points, f"{name}: {len(points)} points, cap {max_points}")
    for x, y in points:
        check(left - 0.01 <= x <= left + width + 0.01 and top - 0.01 <= y <= top + height + 0.01,
              f"{name}: point {x},{y} outside the panel")
    # Back through the axes: x runs 0 … x_max seconds, y runs y_max … 0 µs from top to bottom.
    times = [(x - left) / width * x_max for x, _ in points]
    values = [(top + height - y) / height * y_max for _, y in points]
    px_s, px_us = x_max / width * 0.02, y_max / height * 0.02  # positions are written to 0.01
    check(abs(max(times) - total["seconds"]) <= px_s + 0.001,
          f"{name}: last point at {max(times)} s, run is {total['seconds']} s")
    check(abs(min(times)) <= 0.01 * x_max, f"{name}: first point at {min(times)} s")
    # The axis stops at four nominal intervals: longer ones lie on its top edge, counted there.
    clip = 4 * total["nominal_us"]
    clipped = total["nominal_us"] > 0 and total["max_us"] > clip
    top_us = min(total["max_us"], y_max) if clipped else total["max_us"]
    check(abs(max(values) - top_us) <= px_us, f"{name}: top {max(values)} vs {top_us}")
    check(abs(min(values) - total["min_us"]) <= px_us, f"{name}: bottom {min(values)} vs {total['min_us']}")
    if clipped:
        check(clip <= y_max < 2 * clip, f"{name}: y axis to {y_max} for a clip at {clip}")
        above = sum(1 for v in values if v >= y_max - px_us)
        check(int(panel.get("data-above")) <= above and (total["max_us"] <= y_max or
                                                         int(panel.get("data-above")) > 0),
              f"{name}: {panel.get('data-above')} said above {y_max}, {above} on the top edge")
    else:
        check(total["max_us"] <= y_max < 2 * max(total["max_us"], 1.25 * total["nominal_us"]),
              f"{name}: y axis to {y_max} for a largest interval of {total['max_us']}")
        check(panel.get("data-above") == "0", f"{name}: {panel.get('data-above')} above")
    check(total["seconds"] <= x_max < 2 * total["seconds"], f"{name}: x axis to {x_max}")
    # The nominal rate the JSON names, and its line in the picture at its interval.
    if nominal is not None:
        got = (total["nominal_hz"], total["nominal_standard"])
        check(got == nominal, f"{name}: nominal {got}, expected {nominal}")
    lines = panel.findall(f"{SVG}line[@class='nominal']")
    check(len(lines) == 1, f"{name}: {len(lines)} nominal lines")
    if lines:
        at = (top + height - float(lines[0].get("y1"))) / height * y_max
        check(abs(at - total["nominal_us"]) <= px_us,
              f"{name}: nominal line at {at} us, JSON {total['nominal_us']} us")
    hist = root.find(f".//{SVG}g[@class='histogram']")
    bars = hist.findall(f"{SVG}rect[@class='bar']")
    check(0 < len(bars) <= int(hist.get("data-bins")), f"{name}: {len(bars)} histogram bars")


run_case("recorded 1000 Hz mouse", os.path.join(fixtures, "mouse_1000hz.evdev"), 20000,
         (1000, True))
with tempfile.TemporaryDirectory() as tmp:
    # A 500 Hz mouse moved slowly: bursts 2 ms apart, 4 to 38 ms between them. Its mean
    # interval is near 6 ms, which no longer names it.
    intervals = []
    for k in range(300):
        intervals += [2000 + (k % 5) * 10 - 20] * (2 + k % 6) + [4000 + (k * 7919 % 18) * 2000]
    path = os.path.join(tmp, "slow500.evdev")
    evdev_recording(path, intervals)
    run_case("500 Hz moved slowly", path, 20000, (500, True))
    # A PS/2 mouse at about 83 Hz: named as measured.
    path = os.path.join(tmp, "ps2.evdev")
    evdev_recording(path, [12048 + (k % 9) * 40 - 160 for k in range(400)])
    run_case("PS/2 mouse at 83 Hz", path, 20000, (83, False))
with tempfile.TemporaryDirectory() as tmp:
    # 8000 Hz for 3.75 s with one 900 µs stall: more intervals than the plot keeps, and the
    # stall must survive the thinning.
    intervals = [125 + (k % 7) - 3 for k in range(30000)]
    intervals[17000] = 900
    path = os.path.join(tmp, "long.evdev")
    evdev_recording(path, intervals)
    run_case("long 8000 Hz run, thinned", path, 20000)

for f in failures:
    print("FAIL:", f)
print("rate plot: " + ("failed" if failures else "every check held"))
sys.exit(1 if failures else 0)
