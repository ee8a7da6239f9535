// The driver install wizard's steps: resolve a verified package, bind it through the helper, and restore the
// previous driver from the recovery state file when a change began. The commands come in as functions, so the
// flow runs the same in the dialog and in tests.

import { bindResult } from '../../api/driverHelperAnswers';
import { hardwareIdOf, helperFailure, type DeviceInterface } from '../usb/usbRules';

export type Step =
  'review' | 'resolving' | 'pending' | 'plan' | 'installing' | 'restoring' | 'restored' | 'success' | 'error';
export type Action = 'resolve' | 'install' | 'restore';

export interface InstallPlan {
  source?: string;
  packageKey?: string | null;
  targetHardwareId?: string | null;
  interface?: {
    instanceId?: string;
    hardwareId?: string;
    functionLabel?: string | null;
    currentService?: string | null;
    currentInf?: string | null;
  };
  recoveryPoint?: { originalService?: string | null; originalInf?: string | null };
  verification?: Record<string, string | null | undefined> & { failureReason?: string | null };
  signatureStatus?: string | null;
  packageZipPath?: string | null;
  requestId?: string | null;
  ready?: boolean;
}

export interface WizardState {
  step: Step;
  plan: InstallPlan | null;
  pending: { packageKey: string; requestId: string } | null;
  bind: Record<string, unknown> | null;
  error: string | null;
  lastAction: Action;
  stateFile: string | null;
}

export const initialWizard: WizardState = {
  step: 'review',
  plan: null,
  pending: null,
  bind: null,
  error: null,
  lastAction: 'resolve',
  stateFile: null,
};

export interface WizardCommands {
  resolve: (dossier: unknown, instanceId: string, currentInf: string | null) => Promise<unknown>;
  bind: (instanceId: string, packageZipPath: string, recoveryMetadata: Record<string, unknown>) => Promise<unknown>;
  restore: (stateFile: string) => Promise<unknown>;
  // The pause between a successful bind and the success step.
  settle: () => Promise<void>;
  activated: () => void;
}

const codeOf = (rejection: unknown, otherwise: string) => {
  const code = rejection !== null && typeof rejection === 'object' ? (rejection as { code?: unknown }).code : undefined;
  return typeof code === 'string' && code !== '' ? code : otherwise;
};

const orNull = (value: unknown) => (value === undefined || value === '' ? null : value);

// What the helper keeps beside the recovery point, so a later restore knows what was changed and with what.
export function recoveryMetadata(deviceName: string, plan: InstallPlan): Record<string, unknown> {
  const chosen = plan.interface ?? {};
  const check = plan.verification ?? {};
  return {
    deviceName,
    packageSource: plan.source ?? null,
    packageKey: orNull(plan.packageKey),
    packageZipPath: orNull(plan.packageZipPath),
    signatureStatus: orNull(plan.signatureStatus),
    targetHardwareId: orNull(plan.targetHardwareId),
    selectedInterface: {
      instanceId: orNull(chosen.instanceId),
      hardwareId: orNull(chosen.hardwareId),
      functionLabel: orNull(chosen.functionLabel),
      currentService: orNull(chosen.currentService),
      currentInf: orNull(chosen.currentInf),
    },
    manifestHashes: {
      infSha256: orNull(check.observedInfSha256),
      catSha256: orNull(check.observedCatSha256),
      packageSha256: orNull(check.observedPackageSha256),
    },
  };
}

export class WizardFlow {
  state: WizardState = initialWizard;
  private closed = false;

  constructor(
    private readonly iface: DeviceInterface,
    private readonly deviceName: string,
    private readonly commands: WizardCommands,
    private readonly changed: (state: WizardState) => void,
  ) {}

  // Answers that arrive after the dialog closed change nothing.
  close(): void {
    this.closed = true;
  }

  private set(change: Partial<WizardState>): void {
    if (this.closed) return;
    this.state = { ...this.state, ...change };
    this.changed(this.state);
  }

  private fail(code: string, lastAction: Action, extra: Partial<WizardState> = {}): void {
    this.set({ step: 'error', error: code, lastAction, ...extra });
  }

  async resolve(): Promise<void> {
    if (!this.iface.dossier) return this.fail('driver_no_interface_target', 'resolve');
    this.set({ step: 'resolving', error: null });
    try {
      const plan = (await this.commands.resolve(
        this.iface.dossier,
        this.iface.instance_id,
        this.iface.current_inf ?? null,
      )) as InstallPlan;
      if (plan?.source === 'server_pending') {
        this.set({
          step: 'pending',
          plan,
          pending: { packageKey: String(plan.packageKey ?? ''), requestId: String(plan.requestId ?? '') },
        });
      } else {
        this.set({ step: 'plan', plan });
      }
    } catch (rejection) {
      this.fail(codeOf(rejection, 'driver_plan_failed'), 'resolve');
    }
  }

  async install(): Promise<void> {
    const { plan } = this.state;
    if (!plan || plan.ready !== true)
      return this.fail(plan?.verification?.failureReason || 'driver_plan_not_ready', 'resolve');
    if (!plan.packageZipPath) return this.fail('driver_package_not_staged', 'resolve');
    this.set({ step: 'installing', error: null });
    let answer: unknown;
    try {
      answer = await this.commands.bind(
        plan.interface?.instanceId ?? this.iface.instance_id,
        plan.packageZipPath,
        recoveryMetadata(this.deviceName, plan),
      );
    } catch {
      return this.fail('driver_bind_failed', 'install');
    }
    const failure = helperFailure(answer, 'driver_bind_failed');
    if (failure !== null) {
      const details = (answer as { error?: { details?: { state_path?: unknown } } } | null)?.error?.details;
      const statePath = typeof details?.state_path === 'string' ? details.state_path : null;
      return this.fail(failure, 'install', statePath ? { stateFile: statePath } : {});
    }
    const bind = bindResult(answer);
    if (!bind) return this.fail('driver_bind_malformed', 'install');
    this.set({ bind, stateFile: typeof bind.state_file === 'string' ? bind.state_file : this.state.stateFile });
    await this.commands.settle();
    if (this.closed) return;
    this.set({ step: 'success' });
    this.commands.activated();
  }

  async restore(): Promise<void> {
    const { stateFile } = this.state;
    if (!stateFile) return;
    this.set({ step: 'restoring', error: null });
    let answer: unknown;
    try {
      answer = await this.commands.restore(stateFile);
    } catch {
      return this.fail('driver_restore_failed', 'restore');
    }
    const failure = helperFailure(answer, 'driver_restore_failed');
    if (failure !== null) return this.fail(failure, 'restore');
    this.set({ step: 'restored', stateFile: null });
    this.commands.activated();
  }

  retry(): Promise<void> {
    const { lastAction } = this.state;
    return lastAction === 'install' ? this.install() : lastAction === 'restore' ? this.restore() : this.resolve();
  }
}

// An e-mail address the notification form accepts.
export const validEmail = (text: string) => text.length <= 254 && /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);

export const subscriptionKey = (packageKey: string) => `driver-sub:${packageKey}`;

export function isSubscribed(packageKey: string): boolean {
  try {
    return sessionStorage.getItem(subscriptionKey(packageKey)) === 'subscribed';
  } catch {
    return false;
  }
}

export function markSubscribed(packageKey: string): void {
  try {
    sessionStorage.setItem(subscriptionKey(packageKey), 'subscribed');
  } catch {
    // Without session storage the form only forgets the subscription sooner.
  }
}

// The interface facts the review step shows.
export const reviewFacts = (iface: DeviceInterface) => ({
  hardwareId: hardwareIdOf(iface),
  currentDriver: iface.current_service || iface.function_label || null,
  alreadyBound: iface.safety_flags?.already_winusb === true,
});
