// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

const { listen } = vi.hoisted(() => ({ listen: vi.fn() }));
vi.mock('../bridge', () => ({ invoke: vi.fn(), listen }));

import { onMappingWindowDestroyed } from '../api/events';
import { bindResult, cleanupResult, inspectInterfaces, recoveryPoints, tempDrivers } from '../api/driverHelperAnswers';
import {
  bridgeStatus,
  emptySnapshot,
  overallState,
  phoneKey,
  readiness,
  type Phone,
  type Verification,
} from './deviceStatus';
import { diagnosticsUnlocked, setDiagnosticsUnlocked, unlockCounter } from './diagnosticsUnlock';
import { withAoa, withHid } from './VerificationProvider';
import { isSnoozed, websiteFrom, defaultWebsiteUrl, type AppUpdateInfo } from './UpdateProvider';

afterEach(() => localStorage.clear());

const phone = (state = 'unactivated', serial: string | null = 'S1'): Phone => ({
  platformId: 'bus-001/addr-004',
  vid: 6353,
  pid: 20193,
  serial,
  name: 'Pixel',
  state,
});
const aoa = (status: 'supported' | 'not_supported' | 'cannot_open', reason: string | null = null) => ({
  status,
  version: 2,
  reason,
});

describe('device status rules', () => {
  it.each<[string, Verification | undefined, string]>([
    ['ready', undefined, 'ready'],
    ['unactivated', undefined, 'pending'],
    ['unactivated', { aoa: null, hidOk: true }, 'ready'],
    ['unactivated', { aoa: null, hidOk: null }, 'pending'],
    ['unactivated', { aoa: aoa('supported'), hidOk: null }, 'verifyHid'],
    ['unactivated', { aoa: aoa('supported'), hidOk: false }, 'verifyHid'],
    ['unactivated', { aoa: aoa('not_supported'), hidOk: null }, 'noAoa'],
    ['unactivated', { aoa: aoa('cannot_open', 'winusb_not_bound'), hidOk: null }, 'needsDriver'],
    ['unactivated', { aoa: aoa('cannot_open', 'unreachable'), hidOk: null }, 'pending'],
  ])('a %s phone with %j is %s', (state, entry, expected) => expect(readiness(phone(state), entry)).toBe(expected));

  it.each([
    [[], 'absent'],
    [[{ role: 'serial_uart', serialDriverOk: false }], 'driverNeeded'],
    [[{ role: 'native_usb', serialDriverOk: false }], 'detected'],
    [[{ role: 'serial_uart', serialDriverOk: true }], 'detected'],
  ])('bridges %j give %s', (bridges, expected) => expect(bridgeStatus({ ...emptySnapshot, bridges })).toBe(expected));

  it('the overall state: running first, then any ready phone, else the snapshot', () => {
    const none = () => undefined;
    const verified = () => ({ aoa: null, hidOk: true });
    const snapshot = { ...emptySnapshot, state: 'unactivated' as const, phones: [phone()] };
    expect(overallState(snapshot, none)).toBe('unactivated');
    expect(overallState(snapshot, verified)).toBe('ready');
    expect(overallState({ ...snapshot, state: 'running' }, none)).toBe('running');
    expect(overallState(emptySnapshot, none)).toBe('disconnected');
  });

  it('a compatibility result other than "supported" forgets an earlier input test', () => {
    const tested = withHid(withAoa(undefined, aoa('supported')), true);
    expect(withAoa(tested, aoa('supported'))).toEqual({ aoa: aoa('supported'), hidOk: true });
    expect(withAoa(tested, aoa('cannot_open', 'busy'))).toEqual({ aoa: aoa('cannot_open', 'busy'), hidOk: null });
    expect(withHid(undefined, false)).toEqual({ aoa: null, hidOk: false });
  });

  it('keys a phone by its serial, or its platform id without one', () => {
    expect(phoneKey(phone())).toBe('6353:20193:S1');
    expect(phoneKey(phone('ready', null))).toBe('6353:20193:bus-001/addr-004');
    expect(phoneKey(phone('ready', ''))).toBe('6353:20193:bus-001/addr-004');
  });
});

describe('output method store', () => {
  it('stores the user’s choice and lets the automatic choice act only under "auto"', async () => {
    vi.resetModules();
    localStorage.setItem('tovix.output.transport', 'esp32');
    const store = await import('./outputMethod');
    expect(store.outputMethodStore.get()).toEqual({ method: 'esp32', effectiveMethod: 'esp32', serialPort: '' });
    store.setEffectiveMethod('aoa');
    expect(store.outputMethodStore.get().effectiveMethod).toBe('esp32');
    store.setMethod('auto');
    expect(localStorage.getItem('tovix.output.transport')).toBeNull();
    expect(store.outputMethodStore.get().effectiveMethod).toBe('esp32');
    const notified = vi.fn();
    store.outputMethodStore.subscribe(notified);
    store.setEffectiveMethod('aoa');
    store.setEffectiveMethod('aoa');
    expect(notified).toHaveBeenCalledTimes(1);
    store.setMethod('esp32');
    expect(localStorage.getItem('tovix.output.transport')).toBe('serial');
    store.setMethod('aoa');
    expect(localStorage.getItem('tovix.output.transport')).toBe('aoa');
    store.setSerialPort('COM5');
    expect(localStorage.getItem('tovix.output.serialPort')).toBe('COM5');
    expect(store.outputMethodStore.get()).toEqual({ method: 'aoa', effectiveMethod: 'aoa', serialPort: 'COM5' });
  });
});

describe('diagnostics unlock', () => {
  const clicks = (times: number[]) => {
    setDiagnosticsUnlocked(false);
    let now = 0;
    const click = unlockCounter(() => now);
    return times.map((t) => ((now = t), click()));
  };

  it('unlocks on the fifth click within 2000 ms, and not when the clicks are spread', () => {
    expect(clicks([0, 400, 800, 1200, 1600])).toEqual([false, false, false, false, true]);
    expect(localStorage.getItem('tovix.diagnosticsUnlocked')).toBe('1');
    expect(clicks([0, 600, 1200, 1800, 2400])).toEqual([false, false, false, false, false]);
    expect(diagnosticsUnlocked.get()).toBe(false);
  });

  it('does nothing once unlocked', () => {
    setDiagnosticsUnlocked(true);
    const click = unlockCounter(() => 0);
    expect([1, 2, 3, 4, 5, 6].map(() => click())).not.toContain(true);
  });
});

describe('update rules', () => {
  const update = (versionName: string, force = false) => ({ versionName, force }) as AppUpdateInfo;

  it('a snooze holds back one version until it ends, never a forced one', () => {
    localStorage.setItem('tovix.update.snooze', JSON.stringify({ versionName: '0.11.0', snoozeUntil: 1000 }));
    expect(isSnoozed(update('0.11.0'), 999)).toBe(true);
    expect(isSnoozed(update('0.11.0'), 1000)).toBe(false);
    expect(isSnoozed(update('0.11.1'), 0)).toBe(false);
    expect(isSnoozed(update('0.11.0', true), 0)).toBe(false);
  });

  it.each([
    [undefined, defaultWebsiteUrl],
    [{ 'app.websiteUrl': 'https://example.org' }, 'https://example.org/'],
    [{ 'app.websiteUrl': ' http://example.org/a ' }, 'http://example.org/a'],
    [{ 'app.websiteUrl': 'javascript:alert(1)' }, defaultWebsiteUrl],
    [{ 'app.websiteUrl': 'example.org' }, defaultWebsiteUrl],
    [{ 'app.websiteUrl': 42 }, defaultWebsiteUrl],
  ])('website of %j is %s', (config, url) => expect(websiteFrom(config)).toBe(url));
});

describe('answer readers', () => {
  const envelope = (data: unknown, ok = true) => ({ ok, data, helper_version: '1', platform: 'linux', trace_id: 't' });

  it.each([
    [inspectInterfaces, envelope({ kind: 'inspect', interfaces: [1] }), [1]],
    [inspectInterfaces, envelope({ kind: 'bind', interfaces: [1] }), null],
    [inspectInterfaces, envelope({ kind: 'inspect', interfaces: [1] }, false), null],
    [bindResult, envelope({ kind: 'bind', state_file: 's' }), { kind: 'bind', state_file: 's' }],
    [recoveryPoints, envelope({ kind: 'recovery_points', points: [] }), []],
    [tempDrivers, envelope({ kind: 'temp_drivers', drivers: ['oem1.inf'] }), ['oem1.inf']],
    [cleanupResult, envelope({ kind: 'cleanup', removed: 2 }), { kind: 'cleanup', removed: 2 }],
    [cleanupResult, { ok: false, error: { code: 'x' } }, null],
    [tempDrivers, null, null],
    [tempDrivers, 'text', null],
  ])('%o of %j is %j', (reader, answer, expected) =>
    expect((reader as (a: unknown) => unknown)(answer)).toEqual(expected),
  );

  it('the mapping window wrapper passes on only its destruction', async () => {
    let deliver: (payload: unknown) => void = () => {};
    listen.mockImplementation((_event: string, handler: (payload: unknown) => void) => {
      deliver = handler;
      return Promise.resolve(() => {});
    });
    const handler = vi.fn();
    await onMappingWindowDestroyed(handler);
    expect(listen).toHaveBeenCalledWith('tovix://mapping-window', expect.any(Function));
    deliver({ event: 'opened' });
    deliver(null);
    deliver({ event: 'destroyed', label: 'mapping' });
    expect(handler.mock.calls).toEqual([[{ event: 'destroyed', label: 'mapping' }]]);
  });
});
