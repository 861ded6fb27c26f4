// A complete capture snapshot with every key of the record the back end answers, nothing
// captured yet; `metrics` overrides merge into the metrics record. Shared by the unit and the
// browser tests.
export function fullSnapshot(overrides = {}) {
  const buttons = () => ({ left: false, middle: false, right: false, x1: false, x2: false });
  const base = {
    points: [], polling_rate: 0, observed_rate: 0, stability: 0, active: false,
    window_x: 0, window_y: 0, scale_factor: 1,
    metrics: {
      buttons: buttons(),
      button_counts: {
        left_down: 0, left_up: 0, middle_down: 0, middle_up: 0, right_down: 0, right_up: 0,
        x1_down: 0, x1_up: 0, x2_down: 0, x2_up: 0,
      },
      position: [0, 0], max_x: 0, max_y: 0,
      wheel_delta: 0, wheel_up_count: 0, wheel_down_count: 0,
      side_wheel_delta: 0, side_wheel_left_count: 0, side_wheel_right_count: 0,
    },
    clear_signal: 0, dpi: null, dpi_connected: false, capture_permission: 'granted',
    coordinate_space: 'quartz', button_bounces: [], device_counts: { dx: 0, dy: 0 },
    capture_access_reason: null,
  };
  const { metrics, ...rest } = overrides;
  return { ...base, ...rest, metrics: { ...base.metrics, ...(metrics ?? {}) } };
}
