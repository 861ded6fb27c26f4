import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../../src/commands.js';

afterEach(() => {
  delete window.quorvane;
});

describe('invoke', () => {
  it('passes the command and its arguments and returns the shell promise untouched', async () => {
    const answer = Promise.resolve({ ok: 1 });
    window.quorvane = { invoke: vi.fn(() => answer) };
    const result = invoke('set_capture_enabled', { enabled: true });
    expect(result).toBe(answer);
    expect(window.quorvane.invoke).toHaveBeenCalledWith('set_capture_enabled', { enabled: true });
  });

  it('sends an empty object for commands without arguments', () => {
    window.quorvane = { invoke: vi.fn(() => Promise.resolve(null)) };
    invoke('clear_capture');
    expect(window.quorvane.invoke.mock.calls).toEqual([['clear_capture', {}]]);
  });

  it('lets a rejection through with its error value', async () => {
    window.quorvane = { invoke: () => Promise.reject('failed to read window position: gone') };
    await expect(invoke('get_capture_snapshot')).rejects.toBe('failed to read window position: gone');
  });
});
