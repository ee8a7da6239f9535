import { describe, expect, it } from 'vitest';
import type { Phone } from '../../providers/deviceStatus';
import { portChoices } from './BridgePanel';
import {
  busyStep,
  classCode,
  compatibilityText,
  helperFailure,
  inputText,
  interfaceLists,
  interfaceTitle,
  isBusyCode,
  lockedReasons,
  phoneNameOf,
  phoneSummary,
  probeVerdict,
  recoveryPointOf,
  selectedInterface,
  selectedPhone,
  usbIdText,
  type Check,
  type DeviceInterface,
  type HidResult,
} from './usbRules';
import type { AoaResult } from '../../providers/deviceStatus';

const iface = (instance_id: string, recommendation: string, extra: Partial<DeviceInterface> = {}): DeviceInterface => ({
  instance_id,
  recommendation,
  hardware_ids: [`USB\\VID_18D1&PID_4EE1&${instance_id}`],
  dossier: { target: { hardware_id: `HW-${instance_id}` } },
  ...extra,
});
const ids = (list: DeviceInterface[]) => list.map((i) => i.instance_id);
const done = <T>(result: T): Check<T> => ({ state: 'done', result });
const aoa = (status: AoaResult['status'], reason: string | null = null) =>
  done<AoaResult>({ status, version: 2, reason });
const hid = (ok: boolean, code: string | null = null) =>
  done<HidResult>({ ok, totalSteps: 4, maxStepMicros: 900, code });
const idle = { state: 'idle' } as const;
const loading = { state: 'loading' } as const;

describe('interfaces the driver can go on', () => {
  it('puts the recommended ones first and the other bindable ones behind the advanced toggle', () => {
    const all = [
      iface('MI_00', 'optional'),
      iface('MI_01', 'recommended'),
      iface('MI_02', 'locked'),
      iface('P', 'recommended', { is_composite_parent: true }),
      iface('X', 'recommended', { dossier: null }),
    ];
    const lists = interfaceLists(all);
    expect(ids(lists.bindable)).toEqual(['MI_00', 'MI_01', 'MI_02']);
    expect(ids(lists.primary)).toEqual(['MI_01']);
    expect(ids(lists.advanced)).toEqual(['MI_00', 'MI_02']);
  });

  it.each<[string, DeviceInterface[], string | null, string | null]>([
    ['only optional ones: the first is preselected', [iface('A', 'optional'), iface('B', 'optional')], null, 'A'],
    ['a click on another bindable one', [iface('A', 'recommended'), iface('B', 'optional')], 'B', 'B'],
    ['a click on a locked one is ignored', [iface('A', 'recommended'), iface('L', 'locked')], 'L', 'A'],
    ['only a locked one: nothing to install on', [iface('L', 'locked')], null, null],
    ['a click on one that left', [iface('A', 'recommended')], 'gone', 'A'],
  ])('%s', (_, all, clicked, selected) => {
    expect(selectedInterface(interfaceLists(all), clicked)?.instance_id ?? null).toBe(selected);
  });

  it.each<[Partial<DeviceInterface>, unknown]>([
    [{ function_label: 'ADB Interface' }, { label: 'ADB Interface' }],
    [{ class_code: 'ff' }, { classKey: 'panel.class.vendor', hex: '0xFF' }],
    [{ class_code: '0x06' }, { classKey: 'panel.class.image', hex: '0x06' }],
    [{ class_code: '12' }, { unknownClass: '0x12' }],
    [{ class_code: null }, { unknownClass: '?' }],
    [{ class_code: 'zz' }, { unknownClass: '?' }],
  ])('title of %j', (extra, title) => {
    expect(interfaceTitle(iface('A', 'optional', extra))).toEqual(title);
  });

  it('names the lock reasons in a fixed order', () => {
    expect(lockedReasons({ is_mass_storage: true, is_composite_parent: true, is_hid_input: false })).toEqual([
      'panel.safety.compositeParent',
      'panel.safety.massStorage',
    ]);
    expect(classCode(7)).toBe(7);
  });
});

describe('phone checks', () => {
  it.each<[string, Check<AoaResult>, Check<HidResult>, string, string]>([
    ['not checked yet', idle, idle, 'aoa.summary.checking', 'secondary'],
    ['not supported', aoa('not_supported'), idle, 'aoa.summary.needsDriver', 'warn'],
    ['no WinUSB driver', aoa('cannot_open', 'winusb_not_bound'), idle, 'aoa.summary.needsDriver', 'warn'],
    ['busy to open', aoa('cannot_open', 'usb_open_device_busy'), idle, 'aoa.summary.busy', 'warn'],
    ['unreachable', aoa('cannot_open', 'unreachable'), idle, 'aoa.summary.incompatible', 'err'],
    ['supported, testing', aoa('supported'), loading, 'aoa.summary.testing', 'secondary'],
    ['supported, not tested', aoa('supported'), idle, 'aoa.summary.verify', 'accent'],
    ['supported, passed', aoa('supported'), hid(true), 'aoa.summary.ready', 'ok'],
    ['supported, busy test', aoa('supported'), hid(false, 'hid_device_busy'), 'aoa.summary.busy', 'warn'],
    ['supported, failed test', aoa('supported'), hid(false, 'hid_send_failed'), 'aoa.summary.testFailed', 'err'],
  ])('%s', (_, accessory, input, key, tone) => {
    expect(phoneSummary(accessory, input)).toMatchObject({ key, tone });
  });

  it('says why a check could not run and what the input test found', () => {
    expect(phoneSummary(aoa('cannot_open', null), idle).values).toEqual({ reason: 'unknown' });
    expect(compatibilityText(aoa('cannot_open', 'unreachable'))).toEqual({
      key: 'aoa.proto.cannotVerify',
      values: { reason: 'unreachable' },
    });
    expect(compatibilityText(aoa('cannot_open', 'winusb_not_bound')).key).toBe('aoa.proto.needsDriver');
    expect(inputText(hid(false, null))).toEqual({ key: 'aoa.hid.failed', values: { code: 'hid_unknown' } });
  });

  it.each<[string | null, boolean]>([
    ['permission_denied', true],
    ['device_busy', true],
    ['usb_open_permission_denied', true],
    ['hid_device_busy', true],
    ['busy', false],
    ['device_busy_later', false],
    [null, false],
  ])('%j is a busy code: %s', (code, busy) => {
    expect(isBusyCode(code)).toBe(busy);
  });

  it('names the step of the busy card', () => {
    expect(busyStep(aoa('supported'), hid(false, 'hid_device_busy'))).toEqual({
      step: 'input',
      code: 'hid_device_busy',
    });
    expect(busyStep(aoa('cannot_open', 'device_busy'), idle)).toEqual({ step: 'compatibility', code: 'device_busy' });
    expect(busyStep(aoa('supported'), hid(false, 'hid_send_failed'))).toBeNull();
    expect(usbIdText(0x18d1, 0x4ee1)).toBe('VID_18D1&PID_4EE1');
  });
});

describe('recovery points and names', () => {
  const point = (hardware_id: string | null, has_change = true, instance_id: string | null = null) => ({
    state_file: `/s/${hardware_id}`,
    has_change,
    hardware_id,
    instance_id,
  });
  const phones: Phone[] = [
    { platformId: 'p1', vid: 0x18d1, pid: 0x4ee1, serial: null, name: 'Pixel', state: 'unactivated' },
  ];

  it.each<[string, ReturnType<typeof point>[], string | null]>([
    ['matching hardware id', [point('USB\\VID_18D1&PID_4EE1&MI_00')], 'USB\\VID_18D1&PID_4EE1&MI_00'],
    ['lower-case id', [point('usb\\vid_18d1&pid_4ee1')], 'usb\\vid_18d1&pid_4ee1'],
    ['only without a change', [point('USB\\VID_18D1&PID_4EE1', false)], null],
    ['another phone', [point('USB\\VID_04E8&PID_6860')], null],
  ])('%s', (_, points, found) => {
    expect(recoveryPointOf(points, 0x18d1, 0x4ee1)?.hardware_id ?? null).toBe(found);
  });

  it('finds a phone by the ids in a hardware id', () => {
    expect(recoveryPointOf([point(null, true, 'USB\\VID_18D1&PID_4EE1\\ABC')], 0x18d1, 0x4ee1)?.instance_id).toBe(
      'USB\\VID_18D1&PID_4EE1\\ABC',
    );
    expect(phoneNameOf('USB\\VID_18D1&PID_4EE1&MI_01', phones)).toBe('Pixel');
    expect(phoneNameOf('USB\\VID_18D1', phones)).toBeNull();
    expect(phoneNameOf('oem3.inf', phones)).toBeNull();
  });

  it('chooses the clicked phone, else the primary one, else the first', () => {
    const two: Phone[] = [...phones, { ...phones[0], platformId: 'p2', name: 'Other' }];
    expect(selectedPhone(two, 'p2', 'p1')?.name).toBe('Other');
    expect(selectedPhone(two, 'gone', 'p2')?.name).toBe('Other');
    expect(selectedPhone(two, null, null)?.name).toBe('Pixel');
    expect(selectedPhone([], null, null)).toBeNull();
  });
});

describe('helper answers and the bridge', () => {
  it.each<[unknown, string | null]>([
    [{ ok: true, data: { kind: 'inspect' } }, null],
    [{ ok: false, error: { code: 'helper_timeout' } }, 'helper_timeout'],
    [{ ok: false, error: {} }, 'helper_unknown'],
    [{ ok: false }, 'helper_unknown'],
    ['text', 'helper_unknown'],
  ])('%j fails with %j', (answer, code) => {
    expect(helperFailure(answer)).toBe(code);
  });

  it.each<[unknown, string, string]>([
    [{ status: 'ready', fwProto: 1, expectedProto: 1 }, 'esp32.probe.ready', 'ok'],
    [{ status: 'hid_not_ready', fwProto: 1, expectedProto: 1 }, 'esp32.probe.hidNotReady', 'warn'],
    [{ status: 'proto_mismatch', fwProto: 2, expectedProto: 1 }, 'esp32.probe.protoMismatch', 'warn'],
    [{ status: 'no_handshake', fwProto: null, expectedProto: 1 }, 'esp32.probe.noHandshake', 'err'],
  ])('probe %j reads %s', (answer, key, tone) => {
    expect(probeVerdict(answer)).toMatchObject({ key, tone });
  });

  it('keeps an unlisted chosen port among the choices', () => {
    expect(probeVerdict({ status: 'proto_mismatch', fwProto: null, expectedProto: 1 }).values).toEqual({
      fwProto: '?',
      expected: 1,
    });
    expect(portChoices(['/dev/ttyUSB0'], '/dev/pts/3')).toEqual(['/dev/ttyUSB0', '/dev/pts/3']);
    expect(portChoices(['/dev/ttyUSB0'], '/dev/ttyUSB0')).toEqual(['/dev/ttyUSB0']);
    expect(portChoices([], '')).toEqual([]);
  });
});
