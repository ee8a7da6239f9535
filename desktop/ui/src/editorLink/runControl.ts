// The editor's run control: starting a mapping session (the HID session and the mapping window), handing the
// mapping window the configuration being edited and keeping it current, and ending everything when the user stops,
// the window closes, the session fails or the phone disappears. The editor builds the message; this module owns
// the run state and the order of the native calls.

import { frameShape } from '../phoneScreen/frameFit';
import type { HidStreamEndpoint } from '../hid/hidStream';
import type { Scene } from '../profileModel/document';
import type { CursorMode } from '../profileModel/globalSettings';
import type { DeviceSnapshot } from '../providers/deviceStatus';
import { errorCode } from '../common/errorText';
import { mappingConfigEvent, type BaseMapDims, type MappingConfigMessage } from './message';
import { logFailure } from '../common/failures';

export type RunState = 'idle' | 'starting' | 'running' | 'stopping';

export interface SessionStart {
  deviceSelector: string;
  devices: string[];
  transport?: { kind: 'serial'; port: string };
}

/** What decides how the session is started and whether the run button may start it. */
export interface RunInputs {
  channels: readonly string[];
  cursorMode: CursorMode | string;
  effectiveMethod: 'aoa' | 'esp32';
  serialPort: string;
  snapshot: DeviceSnapshot;
  /** The platform ids of the phones whose readiness is "ready", in snapshot order. */
  readyPhoneIds: readonly string[];
  hasInvalidMapping: boolean;
}

export type NotRunnableReason = 'run.esp32NotReady' | 'run.deviceNotReady' | 'run.fixInvalid' | 'run.noChannels';

export function sessionStartRecord(inputs: RunInputs): SessionStart {
  const has = (c: string) => inputs.channels.includes(c);
  const devices = [
    ...(has('pad') ? ['touch'] : []),
    ...(has('keyboard') ? ['keyboard'] : []),
    ...(has('mouse') ? ['mouse'] : []),
    ...(has('pad') && inputs.cursorMode === 'pen' ? ['pen'] : []),
  ];
  const port = inputs.serialPort.trim();
  return {
    deviceSelector: inputs.readyPhoneIds[0] ?? 'esp32',
    devices,
    ...(inputs.effectiveMethod === 'esp32' && port !== '' ? { transport: { kind: 'serial' as const, port } } : {}),
  };
}

/** The first reason the run cannot start, or null when it can. */
export function notRunnableReason(inputs: RunInputs): NotRunnableReason | null {
  const esp32 = inputs.effectiveMethod === 'esp32';
  const deviceReady = esp32
    ? inputs.serialPort.trim() !== '' &&
      (inputs.snapshot.bridges ?? []).some((b) => b.role !== 'serial_uart' || b.serialDriverOk === true)
    : inputs.readyPhoneIds.length > 0;
  if (!deviceReady) return esp32 ? 'run.esp32NotReady' : 'run.deviceNotReady';
  if (inputs.hasInvalidMapping) return 'run.fixInvalid';
  if (sessionStartRecord(inputs).devices.length === 0) return 'run.noChannels';
  return null;
}

const mappingHeaderPx = 28;

/** The aspect of the mapping window's stage: the frame's own shape, so that the frame fills the window. */
export const aspectOf = (dims: BaseMapDims | null, orientation: string = 'portrait') => {
  const shape = frameShape(dims, orientation);
  return shape.width / shape.height;
};

/** The mapping window's size for the stage's aspect: 80 % of the screen's available height. */
export function mappingWindowSize(
  dims: BaseMapDims | null,
  availableHeight: number,
  orientation?: string,
): { width: number; height: number } {
  const height = Math.round(0.8 * availableHeight);
  return { width: Math.round((height - mappingHeaderPx) * aspectOf(dims, orientation)), height };
}

const messageAspect = (message: MappingConfigMessage | null | undefined) =>
  aspectOf(message?.displayBaseMapDims ?? null, message?.globalSettings?.screenOrientation);

/** The base map the editor shows for a scene: the user's choice when it is one of the scene's, else its default. */
export function displayBaseMapId(scene: Scene | null | undefined, choice: string | null | undefined): string | null {
  if (!scene) return null;
  const ids = Array.isArray(scene.baseMapIds) ? scene.baseMapIds : [];
  if (choice && ids.includes(choice)) return choice;
  if (typeof scene.defaultBaseMapId === 'string' && scene.defaultBaseMapId) return scene.defaultBaseMapId;
  return ids[0] ?? null;
}

/** USB permission and busy codes get a text of their own in the warning colour. */
export const isUsbBusyCode = (code: string) =>
  code === 'permission_denied' ||
  code === 'device_busy' ||
  code.endsWith('_permission_denied') ||
  code.endsWith('_device_busy');

export interface RunCommands {
  hidSessionStart(start: SessionStart): Promise<unknown>;
  hidSessionStop(): Promise<unknown>;
  mappingWindowOpen(width: number, height: number): Promise<unknown>;
  mappingWindowResize(aspect: number): Promise<unknown>;
  mappingWindowClose(): Promise<unknown>;
  cursorLinkHide(): Promise<unknown>;
  emitTo(label: string, event: string, payload: unknown): Promise<unknown>;
}

export interface RunControlDeps {
  commands: RunCommands;
  /** The message from the editor's current state, with the given stream endpoint; null without a profile. */
  message: (stream: HidStreamEndpoint | null) => MappingConfigMessage | null;
  inputs: () => RunInputs;
  availableHeight: () => number;
  onChange?: () => void;
}

export interface RunSnapshot {
  state: RunState;
  error: string | null;
  endpoint: HidStreamEndpoint | null;
}

// Closing and resizing the window and stopping the session on the way out: the run's own state has moved on, and
// the failure goes into the console.
const ignore = (p: Promise<unknown>) => p.then(() => {}, logFailure('[run] a closing step'));

export class RunControl {
  private readonly deps: RunControlDeps;
  private state: RunState = 'idle';
  private error: string | null = null;
  private endpoint: HidStreamEndpoint | null = null;
  private phoneId: string | null = null;
  private aspect: number | null = null;

  constructor(deps: RunControlDeps) {
    this.deps = deps;
  }

  snapshot(): RunSnapshot {
    return { state: this.state, error: this.error, endpoint: this.endpoint };
  }

  /** The run button while idle, or the automatic start. Resolves once the start has settled. */
  async start(): Promise<void> {
    if (this.state !== 'idle') return;
    const inputs = this.deps.inputs();
    if (notRunnableReason(inputs) !== null) return;
    const record = sessionStartRecord(inputs);
    this.error = null;
    this.phoneId = record.deviceSelector === 'esp32' ? null : record.deviceSelector;
    this.set('starting');
    let answer: unknown;
    try {
      answer = await this.deps.commands.hidSessionStart(record);
    } catch (rejection) {
      this.error = errorCode(rejection);
      this.endpoint = null;
      this.set('idle');
      return;
    }
    if (!this.still('starting')) return;
    const stream = (answer as { stream?: HidStreamEndpoint } | null)?.stream;
    this.endpoint = stream && typeof stream.url === 'string' ? { url: stream.url, token: stream.token } : null;
    try {
      const message = this.deps.message(this.endpoint);
      this.aspect = messageAspect(message);
      const size = mappingWindowSize(
        message?.displayBaseMapDims ?? null,
        this.deps.availableHeight(),
        message?.globalSettings?.screenOrientation,
      );
      await this.deps.commands.mappingWindowOpen(size.width, size.height);
      if (!this.still('starting')) return;
      if (message) await this.deps.commands.emitTo('mapping', mappingConfigEvent, this.deps.message(this.endpoint));
      if (!this.still('starting')) return;
      this.set('running');
    } catch (rejection) {
      if (!this.still('starting')) return;
      this.error = errorCode(rejection);
      await ignore(this.deps.commands.hidSessionStop());
      this.endpoint = null;
      this.set('idle');
    }
  }

  /** The run button while running. */
  async stop(): Promise<void> {
    if (this.state !== 'running') return;
    this.set('stopping');
    await ignore(this.deps.commands.mappingWindowClose());
    await ignore(this.deps.commands.hidSessionStop());
    this.endpoint = null;
    this.set('idle');
  }

  /** "tovix://mapping-ready": the window listens now; it gets the current message whatever the run state. */
  onMappingReady(): void {
    this.emit();
  }

  /** The configuration, scene, base maps or endpoint changed: a running window hears it at once. */
  onEdited(): void {
    if (this.state !== 'running') return;
    this.emit();
    const aspect = messageAspect(this.deps.message(this.endpoint));
    if (aspect !== this.aspect) {
      this.aspect = aspect;
      void ignore(this.deps.commands.mappingWindowResize(aspect));
    }
  }

  /** "tovix://mapping-window" destroyed. */
  async onWindowDestroyed(): Promise<void> {
    if (this.state !== 'running' && this.state !== 'starting') return;
    this.set('stopping');
    await ignore(this.deps.commands.hidSessionStop());
    this.endpoint = null;
    this.set('idle');
  }

  /** "tovix://hid-session": the session failed. */
  async onSessionEvent(payload: unknown): Promise<void> {
    if (this.state === 'idle') return;
    const code = (payload as { code?: unknown } | null)?.code;
    await this.fail(typeof code === 'string' ? code : 'unknown');
  }

  /** A new device snapshot: a running session whose phone is gone ends with "runtime_device_lost". */
  async onSnapshot(snapshot: DeviceSnapshot): Promise<void> {
    if (this.state !== 'running' || this.phoneId === null) return;
    if ((snapshot.phones ?? []).some((p) => p.platformId === this.phoneId)) return;
    await this.fail('runtime_device_lost');
  }

  /** The editor goes away: nothing of the run stays. */
  dispose(): void {
    if (this.state === 'idle') return;
    this.state = 'idle';
    void ignore(this.deps.commands.mappingWindowClose());
    void ignore(this.deps.commands.hidSessionStop());
    void ignore(this.deps.commands.cursorLinkHide());
  }

  private async fail(code: string): Promise<void> {
    // A stop already under way is not started again (its own end of the stream is one such event).
    if (this.state === 'stopping' || this.state === 'idle') return;
    this.error = code;
    this.set('stopping');
    await ignore(this.deps.commands.mappingWindowClose());
    await ignore(this.deps.commands.hidSessionStop());
    this.endpoint = null;
    this.set('idle');
  }

  // The state may have moved on while a native call was awaited.
  private still(state: RunState): boolean {
    return this.state === state;
  }

  private emit(): void {
    const message = this.deps.message(this.endpoint);
    if (message) void ignore(this.deps.commands.emitTo('mapping', mappingConfigEvent, message));
  }

  private set(state: RunState): void {
    this.state = state;
    if (state === 'idle') void ignore(this.deps.commands.cursorLinkHide());
    this.deps.onChange?.();
  }
}
