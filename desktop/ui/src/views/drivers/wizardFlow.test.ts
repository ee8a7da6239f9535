// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import type { DeviceInterface } from '../usb/usbRules';
import {
  isSubscribed,
  markSubscribed,
  recoveryMetadata,
  validEmail,
  WizardFlow,
  type InstallPlan,
  type WizardCommands,
} from './wizardFlow';

const dossier = { target: { hardware_id: 'USB\\VID_18D1&PID_4EE1&MI_01' } };
const chosen: DeviceInterface = {
  instance_id: 'USB\\VID_18D1&PID_4EE1&MI_01\\7&1',
  current_inf: 'oem12.inf',
  dossier,
  recommendation: 'recommended',
};
const readyPlan: InstallPlan = {
  source: 'cache',
  packageKey: 'k1',
  targetHardwareId: 'USB\\VID_18D1&PID_4EE1&MI_01',
  interface: {
    instanceId: 'USB\\VID_18D1&PID_4EE1&MI_01\\7&1',
    hardwareId: 'USB\\VID_18D1&PID_4EE1&MI_01',
    functionLabel: 'MTP',
    currentService: 'WUDFWpdMtp',
    currentInf: 'wpdmtp.inf',
  },
  verification: { observedInfSha256: 'aa', observedCatSha256: 'bb' },
  signatureStatus: 'valid',
  packageZipPath: '/cache/k1.zip',
  ready: true,
};
const envelope = (data: unknown) => ({ ok: true, data, helper_version: '1', platform: 'linux', trace_id: 't' });
const failure = (code: string, details: unknown = null) => ({
  ok: false,
  error: { code, message: 'm', details },
  trace_id: 't',
});

function wizard(commands: Partial<WizardCommands>, iface: DeviceInterface = chosen) {
  const all: WizardCommands = {
    resolve: vi.fn(async () => readyPlan),
    bind: vi.fn(async () => envelope({ kind: 'bind', state_file: '/state/1.json', installed_oem_inf: 'oem40.inf' })),
    restore: vi.fn(async () => envelope({ kind: 'restore' })),
    settle: vi.fn(async () => {}),
    activated: vi.fn(),
    ...commands,
  };
  const steps: string[] = [];
  const flow = new WizardFlow(iface, 'Pixel 7', all, (state) => steps.push(state.step));
  return { flow, steps, commands: all };
}

describe('driver install wizard', () => {
  it('resolves, installs with the recovery metadata, and tells the caller', async () => {
    const { flow, steps, commands } = wizard({});
    await flow.resolve();
    expect(commands.resolve).toHaveBeenCalledWith(dossier, chosen.instance_id, 'oem12.inf');
    await flow.install();
    expect(commands.bind).toHaveBeenCalledWith(
      readyPlan.interface?.instanceId,
      '/cache/k1.zip',
      recoveryMetadata('Pixel 7', readyPlan),
    );
    expect(steps).toEqual(['resolving', 'plan', 'installing', 'installing', 'success']);
    expect(flow.state).toMatchObject({ stateFile: '/state/1.json', bind: { installed_oem_inf: 'oem40.inf' } });
    expect(commands.activated).toHaveBeenCalledTimes(1);
  });

  it('writes absent recovery metadata as null', () => {
    expect(recoveryMetadata('P', { source: 'cloud', interface: { instanceId: 'I' } })).toEqual({
      deviceName: 'P',
      packageSource: 'cloud',
      packageKey: null,
      packageZipPath: null,
      signatureStatus: null,
      targetHardwareId: null,
      selectedInterface: {
        instanceId: 'I',
        hardwareId: null,
        functionLabel: null,
        currentService: null,
        currentInf: null,
      },
      manifestHashes: { infSha256: null, catSha256: null, packageSha256: null },
    });
  });

  it.each<[string, Partial<WizardCommands>, DeviceInterface, string]>([
    ['no dossier', {}, { ...chosen, dossier: null }, 'driver_no_interface_target'],
    [
      'a rejection with a code',
      { resolve: async () => Promise.reject({ code: 'driver_package_verification_failed' }) },
      chosen,
      'driver_package_verification_failed',
    ],
    ['a rejection without one', { resolve: async () => Promise.reject('boom') }, chosen, 'driver_plan_failed'],
  ])('a resolve that fails: %s', async (_, commands, iface, code) => {
    const { flow } = wizard(commands, iface);
    await flow.resolve();
    expect(flow.state).toMatchObject({ step: 'error', error: code, lastAction: 'resolve' });
  });

  it('keeps a pending package for the notification form', async () => {
    const { flow } = wizard({ resolve: async () => ({ source: 'server_pending', packageKey: 'k9', ready: false }) });
    await flow.resolve();
    expect(flow.state).toMatchObject({ step: 'pending', pending: { packageKey: 'k9', requestId: '' } });
  });

  it.each<[string, InstallPlan, string]>([
    [
      'blocked with a reason',
      { ...readyPlan, ready: false, verification: { failureReason: 'cat_sha256_mismatch' } },
      'cat_sha256_mismatch',
    ],
    ['blocked without one', { ...readyPlan, ready: false, verification: {} }, 'driver_plan_not_ready'],
    ['not staged', { ...readyPlan, packageZipPath: null }, 'driver_package_not_staged'],
  ])('an install of a plan %s fails before the helper runs', async (_, plan, code) => {
    const { flow, commands } = wizard({ resolve: async () => plan });
    await flow.resolve();
    await flow.retry();
    await flow.install();
    expect(flow.state).toMatchObject({ step: 'error', error: code, lastAction: 'resolve' });
    expect(commands.bind).not.toHaveBeenCalled();
  });

  it('offers the restore after a bind that began a change, and "Try again" installs again', async () => {
    const bind = vi.fn(async () => failure('pnputil_failed', { state_path: '/state/2.json' }));
    const { flow, commands } = wizard({ bind });
    await flow.resolve();
    await flow.install();
    expect(flow.state).toMatchObject({
      step: 'error',
      error: 'pnputil_failed',
      stateFile: '/state/2.json',
      lastAction: 'install',
    });
    await flow.retry();
    expect(bind).toHaveBeenCalledTimes(2);
    await flow.restore();
    expect(commands.restore).toHaveBeenCalledWith('/state/2.json');
    expect(flow.state).toMatchObject({ step: 'restored', stateFile: null });
    expect(commands.activated).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Partial<WizardCommands>, string, string | null]>([
    ['a failure without a state path', { bind: async () => failure('uac_cancelled') }, 'uac_cancelled', null],
    ['a failure without a code', { bind: async () => ({ ok: false }) }, 'driver_bind_failed', null],
    ['an answer of another kind', { bind: async () => envelope({ kind: 'restore' }) }, 'driver_bind_malformed', null],
    ['a rejection', { bind: async () => Promise.reject('spawn') }, 'driver_bind_failed', null],
  ])('a bind with %s', async (_, commands, code, stateFile) => {
    const { flow } = wizard(commands);
    await flow.resolve();
    await flow.install();
    expect(flow.state).toMatchObject({ step: 'error', error: code, stateFile });
  });

  it('drops answers after the dialog closed', async () => {
    let finish: (plan: InstallPlan) => void = () => {};
    const { flow, steps } = wizard({ resolve: () => new Promise((resolve) => (finish = resolve)) });
    const resolving = flow.resolve();
    flow.close();
    finish(readyPlan);
    await resolving;
    expect(steps).toEqual(['resolving']);
  });
});

describe('notification form', () => {
  it.each<[string, boolean]>([
    ['me@example.com', true],
    ['a.b@c.d.e', true],
    ['no-at.example.com', false],
    ['two@@example.com', false],
    ['me@nodot', false],
    ['me @example.com', false],
    [`${'a'.repeat(242)}@example.com`, true],
    [`${'a'.repeat(243)}@example.com`, false],
  ])('%s is valid: %s', (email, valid) => {
    expect(validEmail(email)).toBe(valid);
  });

  it('remembers a subscription for the run', () => {
    expect(isSubscribed('k1')).toBe(false);
    markSubscribed('k1');
    expect(sessionStorage.getItem('driver-sub:k1')).toBe('subscribed');
    expect(isSubscribed('k1')).toBe(true);
    expect(isSubscribed('k2')).toBe(false);
  });
});
