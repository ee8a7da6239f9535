import { afterEach, describe, expect, it, vi } from 'vitest';

const { invoke, listen } = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock('../bridge', () => ({ invoke, listen }));

import { pageCalibrationOps } from './pageOps';

afterEach(() => vi.restoreAllMocks());

describe('the calibration step operations', () => {
  const ops = pageCalibrationOps('');
  const point = { x: 30, y: 20 };
  const touch = [1, 0, 0, 0x40, 0, 0, 0, 0x20, 0, 0, 1];

  it.each<[string, string, unknown, () => Promise<unknown>]>([
    ['calBegin', 'cursor_link_cal_begin', undefined, () => ops.calBegin()],
    ['calSetRotation', 'cursor_link_cal_set_rotation', { target: 'landscape' }, () => ops.calSetRotation('landscape')],
    [
      'calProbe',
      'cursor_link_cal_probe',
      { sampleId: 'pad-r0-s0-p1', repeat: 2, bxPct: 30, byPct: 20 },
      () => ops.calProbe('pad-r0-s0-p1', 2, point),
    ],
    [
      'calPenProbe',
      'cursor_link_cal_pen_probe',
      { sampleId: 'pen-r90-s1-p0', repeat: 0, bxPct: 30, byPct: 20 },
      () => ops.calPenProbe('pen-r90-s1-p0', 0, point),
    ],
    ['calEnd', 'cursor_link_cal_end', { result: 'failed:not_fullscreen' }, () => ops.calEnd('failed:not_fullscreen')],
    ['injectTouch', 'hid_send_touch', { report: touch }, () => ops.injectTouch(touch)],
    ['injectPen', 'hid_send_pen', { report: [3, 0, 0x40, 0, 0x40] }, () => ops.injectPen([3, 0, 0x40, 0, 0x40])],
    [
      'saveCalibration',
      'calibration_save',
      { deviceKey: 'k', payload: { displayName: 'x' } },
      () => ops.saveCalibration('k', { displayName: 'x' } as never),
    ],
    ['logLine', 'cursor_link_cal_log', { line: 'a line' }, () => Promise.resolve(ops.logLine?.('a line'))],
  ])('%s calls %s with %j', async (_, cmd, args, call) => {
    invoke.mockReset().mockResolvedValue('session-7');
    await call();
    expect(invoke).toHaveBeenCalledWith(cmd, args);
  });

  it('calBegin resolves with the session id; subscribe listens to the calibration events', async () => {
    invoke.mockReset().mockResolvedValue('session-7');
    expect(await ops.calBegin()).toBe('session-7');
    const unlisten = () => {};
    listen.mockReset().mockResolvedValue(unlisten);
    const handler = vi.fn();
    expect(await ops.subscribe(handler)).toBe(unlisten);
    expect(listen.mock.calls[0][0]).toBe('tovix://cursor-link-cal');
    listen.mock.calls[0][1]({ kind: 'rot', surfaceRotation: 90, wPx: 1, hPx: 2 });
    expect(handler).toHaveBeenCalledWith({ kind: 'rot', surfaceRotation: 90, wPx: 1, hPx: 2 });
  });

  it('a failed injection is written to the console and the session log, then raised again', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke
      .mockReset()
      .mockImplementation((cmd: string) =>
        cmd === 'hid_send_pen' ? Promise.reject('session_not_running') : Promise.resolve(null),
      );
    await expect(ops.injectPen([0, 1, 2, 3, 4])).rejects.toBe('session_not_running');
    const line = 'hidSendPen failed [0,1,2,3,4] session_not_running';
    expect(consoleError).toHaveBeenCalledWith(line);
    expect(invoke).toHaveBeenCalledWith('cursor_link_cal_log', { line });
  });
});
