// The USB view's rules: class names, the interfaces the driver can go on, the phone checks' summary, the busy card,
// the recovery point of a phone and the bridge probe's verdict. Texts are keys of the "usb" namespace.

import type { AoaResult, Phone } from '../../providers/deviceStatus';
import type { Tone } from '../parts';
import { isPermissionCode } from './accessRules';

export const hex4 = (n: number) => (Number.isFinite(n) ? Math.max(0, Math.trunc(n)) : 0).toString(16).padStart(4, '0');
export { hexText } from '../../common/formatters';
export const usbIdText = (vid: number, pid: number) => `VID_${hex4(vid).toUpperCase()}&PID_${hex4(pid).toUpperCase()}`;
export const classHex = (code: number) => '0x' + code.toString(16).toUpperCase().padStart(2, '0');

const classNames: Record<number, string> = {
  1: 'audio',
  2: 'cdc',
  3: 'hid',
  5: 'physical',
  6: 'image',
  7: 'printer',
  8: 'storage',
  9: 'hub',
  10: 'cdcData',
  11: 'smartcard',
  14: 'video',
  220: 'diagnostic',
  224: 'wireless',
  239: 'misc',
  255: 'vendor',
};
export const className = (code: number): string | null => classNames[code] ?? null;

// A class code as the helper writes it ("ff", "0xFF"), or null when there is none.
export function classCode(text: unknown): number | null {
  if (typeof text === 'number') return Number.isInteger(text) && text >= 0 && text <= 255 ? text : null;
  if (typeof text !== 'string' || !/^(0x)?[0-9a-f]{1,2}$/i.test(text.trim())) return null;
  return parseInt(text.trim().replace(/^0x/i, ''), 16);
}

export const isBusyCode = (code: string | null | undefined) =>
  typeof code === 'string' &&
  (code === 'permission_denied' ||
    code === 'device_busy' ||
    code.endsWith('_permission_denied') ||
    code.endsWith('_device_busy'));

export interface SafetyFlags {
  is_composite_parent?: boolean;
  is_hub?: boolean;
  is_hid_input?: boolean;
  is_mass_storage?: boolean;
  already_winusb?: boolean;
}

export interface DeviceInterface {
  instance_id: string;
  hardware_ids?: string[];
  current_service?: string | null;
  current_inf?: string | null;
  class_code?: string | null;
  subclass?: string | null;
  protocol?: string | null;
  function_label?: string | null;
  is_composite_parent?: boolean;
  safety_flags?: SafetyFlags;
  recommendation?: string;
  dossier?: { target?: { hardware_id?: string }; selected_interface?: { current_driver_state?: string } } | null;
}

export const hardwareIdOf = (iface: DeviceInterface) =>
  iface.dossier?.target?.hardware_id || iface.hardware_ids?.[0] || iface.instance_id;

export const isBindable = (iface: DeviceInterface) => !!iface.dossier && !iface.is_composite_parent;

export interface InterfaceLists {
  bindable: DeviceInterface[];
  primary: DeviceInterface[];
  advanced: DeviceInterface[];
}

export function interfaceLists(all: DeviceInterface[]): InterfaceLists {
  const bindable = all.filter(isBindable);
  const recommended = bindable.filter((i) => i.recommendation === 'recommended');
  const primary = recommended.length > 0 ? recommended : bindable.filter((i) => i.recommendation === 'optional');
  return { bindable, primary, advanced: bindable.filter((i) => !primary.includes(i)) };
}

// The interface the user clicked while it may be chosen, else the first of the primary list.
export function selectedInterface(lists: InterfaceLists, clicked: string | null): DeviceInterface | null {
  const chosen = lists.bindable.find((i) => i.instance_id === clicked && i.recommendation !== 'locked');
  return chosen ?? lists.primary[0] ?? null;
}

const safetyOrder: [keyof SafetyFlags, string][] = [
  ['is_composite_parent', 'compositeParent'],
  ['is_hub', 'hub'],
  ['is_hid_input', 'hidInput'],
  ['is_mass_storage', 'massStorage'],
];
export const lockedReasons = (flags: SafetyFlags | undefined) =>
  safetyOrder.filter(([flag]) => flags?.[flag] === true).map(([, key]) => `panel.safety.${key}`);

// The parts of an interface row's title: its label, else the class name with its code, else the bare class.
export type InterfaceTitle = { label: string } | { classKey: string; hex: string } | { unknownClass: string };
export function interfaceTitle(iface: DeviceInterface): InterfaceTitle {
  if (iface.function_label) return { label: iface.function_label };
  const code = classCode(iface.class_code);
  if (code === null) return { unknownClass: '?' };
  const name = className(code);
  return name ? { classKey: `panel.class.${name}`, hex: classHex(code) } : { unknownClass: classHex(code) };
}

export const recommendationTone: Record<string, Tone> = {
  recommended: 'ok',
  optional: 'warn',
  locked: 'err',
  unknown: 'grey',
};

// Check states of one phone panel.
export type Check<T> = { state: 'idle' } | { state: 'loading' } | { state: 'done'; result: T };
export interface HidResult {
  ok: boolean;
  totalSteps: number | null;
  maxStepMicros: number | null;
  code: string | null;
}
export const unreachableAoa: AoaResult = { status: 'cannot_open', version: null, reason: 'unreachable' };
export const unreachableHid: HidResult = { ok: false, totalSteps: null, maxStepMicros: null, code: 'hid_unreachable' };

export interface Summary {
  key: string;
  tone: Tone;
  values?: Record<string, unknown>;
  diagnostics?: boolean;
}

// Where access is per user (`perUser`), a refused open is the user's missing permission (a text of "common").
const noAccess: Summary = { key: 'access.summary', tone: 'warn', values: { ns: 'common' } };

export function phoneSummary(aoa: Check<AoaResult>, hid: Check<HidResult>, perUser = false): Summary {
  if (aoa.state !== 'done') return { key: 'aoa.summary.checking', tone: 'secondary' };
  const { status, reason } = aoa.result;
  if (status === 'not_supported' || (status === 'cannot_open' && reason === 'winusb_not_bound'))
    return { key: 'aoa.summary.needsDriver', tone: 'warn' };
  if (status === 'cannot_open' && perUser && isPermissionCode(reason)) return noAccess;
  if (status === 'cannot_open')
    return isBusyCode(reason)
      ? { key: 'aoa.summary.busy', tone: 'warn' }
      : { key: 'aoa.summary.incompatible', tone: 'err', values: { reason: reason || 'unknown' } };
  if (hid.state === 'loading') return { key: 'aoa.summary.testing', tone: 'secondary' };
  if (hid.state === 'idle') return { key: 'aoa.summary.verify', tone: 'accent' };
  if (hid.result.ok) return { key: 'aoa.summary.ready', tone: 'ok' };
  if (perUser && isPermissionCode(hid.result.code)) return noAccess;
  if (isBusyCode(hid.result.code)) return { key: 'aoa.summary.busy', tone: 'warn' };
  return { key: 'aoa.summary.testFailed', tone: 'err', diagnostics: true };
}

export function compatibilityText(
  aoa: Check<AoaResult>,
  perUser = false,
): { key: string; values?: Record<string, unknown> } {
  if (aoa.state === 'idle') return { key: 'aoa.proto.untested' };
  if (aoa.state === 'loading') return { key: 'aoa.proto.checking' };
  const { status, reason } = aoa.result;
  if (status === 'supported') return { key: 'aoa.proto.supported' };
  if (status === 'not_supported') return { key: 'aoa.proto.notSupported' };
  if (reason === 'winusb_not_bound') return { key: 'aoa.proto.needsDriver' };
  if (perUser && isPermissionCode(reason)) return { key: 'access.compatibility', values: { ns: 'common' } };
  return { key: 'aoa.proto.cannotVerify', values: { reason: reason || 'unknown' } };
}

export function inputText(hid: Check<HidResult>): { key: string; values?: Record<string, unknown> } {
  if (hid.state === 'idle') return { key: 'aoa.hid.untested' };
  if (hid.state === 'loading') return { key: 'aoa.hid.testing' };
  return hid.result.ok
    ? { key: 'aoa.hid.available' }
    : { key: 'aoa.hid.failed', values: { code: hid.result.code || 'hid_unknown' } };
}

// The step the busy card names, or null when no check met a busy code.
export function busyStep(
  aoa: Check<AoaResult>,
  hid: Check<HidResult>,
): { step: 'compatibility' | 'input'; code: string } | null {
  if (aoa.state === 'done' && aoa.result.status === 'cannot_open' && isBusyCode(aoa.result.reason))
    return { step: 'compatibility', code: aoa.result.reason as string };
  if (hid.state === 'done' && !hid.result.ok && isBusyCode(hid.result.code))
    return { step: 'input', code: hid.result.code as string };
  return null;
}

export interface RecoveryPoint {
  state_file: string;
  has_change: boolean;
  hardware_id?: string | null;
  instance_id?: string | null;
  device_name?: string | null;
  original_service?: string | null;
  original_inf?: string | null;
  saved_at?: string | null;
}

// The first recovery point with a change that names the phone's vid and pid.
export function recoveryPointOf(points: RecoveryPoint[], vid: number, pid: number): RecoveryPoint | null {
  const vidText = `VID_${hex4(vid).toUpperCase()}`;
  const pidText = `PID_${hex4(pid).toUpperCase()}`;
  return (
    points.find((point) => {
      if (!point.has_change) return false;
      const id = String(point.hardware_id || point.instance_id || '').toUpperCase();
      return id.includes(vidText) && id.includes(pidText);
    }) ?? null
  );
}

// The vid and pid named in a hardware id, or null when either is missing.
export function idsOfHardwareId(text: string | null | undefined): { vid: number; pid: number } | null {
  const upper = String(text ?? '').toUpperCase();
  const vid = /VID_([0-9A-F]{4})/.exec(upper);
  const pid = /PID_([0-9A-F]{4})/.exec(upper);
  return vid && pid ? { vid: parseInt(vid[1], 16), pid: parseInt(pid[1], 16) } : null;
}

export function phoneNameOf(text: string | null | undefined, phones: Phone[]): string | null {
  const ids = idsOfHardwareId(text);
  if (!ids) return null;
  return phones.find((p) => p.vid === ids.vid && p.pid === ids.pid)?.name ?? null;
}

// The error code of a helper answer or of its rejection: `ok` false gives its error's code (else `otherwise`).
export function helperFailure(answer: unknown, otherwise = 'helper_unknown'): string | null {
  if (answer === null || typeof answer !== 'object') return otherwise;
  const { ok, error } = answer as { ok?: unknown; error?: { code?: unknown } };
  if (ok === true) return null;
  return typeof error?.code === 'string' && error.code !== '' ? error.code : otherwise;
}

export type HelperListing<T> = { state: 'loading' } | { state: 'failed'; code: string } | { state: 'done'; items: T[] };

/** What a helper's listing answer shows: its failure's code, or the `items` it lists (none where they are unreadable). */
export function helperListing<T>(answer: unknown, items: unknown): HelperListing<T> {
  const failure = helperFailure(answer);
  return failure !== null
    ? { state: 'failed', code: failure }
    : { state: 'done', items: Array.isArray(items) ? (items as T[]) : [] };
}

export function selectedPhone(phones: Phone[], clicked: string | null, primary: string | null): Phone | null {
  return (
    phones.find((p) => p.platformId === clicked) ?? phones.find((p) => p.platformId === primary) ?? phones[0] ?? null
  );
}

export function probeVerdict(result: unknown): { key: string; tone: Tone; values?: Record<string, unknown> } {
  const { status, fwProto, expectedProto } = (result ?? {}) as Record<string, unknown>;
  if (status === 'ready') return { key: 'esp32.probe.ready', tone: 'ok' };
  if (status === 'hid_not_ready') return { key: 'esp32.probe.hidNotReady', tone: 'warn' };
  if (status === 'proto_mismatch')
    return {
      key: 'esp32.probe.protoMismatch',
      tone: 'warn',
      values: { fwProto: fwProto ?? '?', expected: expectedProto ?? '?' },
    };
  return { key: 'esp32.probe.noHandshake', tone: 'err' };
}
