import { describe, expect, it } from 'vitest';
import type { Scene } from '../profileModel/document';
import { normalizeGlobalSettings } from '../profileModel/globalSettings';
import { emptySnapshot, type DeviceSnapshot } from '../providers/deviceStatus';
import type { MappingConfigMessage } from './message';
import {
  displayBaseMapId,
  isUsbBusyCode,
  mappingWindowSize,
  notRunnableReason,
  RunControl,
  sessionStartRecord,
  type RunInputs,
} from './runControl';

const phone = 'bus-001/addr-015/port-3.2';
const snapshotWith = (ids: string[]): DeviceSnapshot => ({
  ...emptySnapshot,
  phones: ids.map((platformId) => ({ platformId, vid: 0x18d1, pid: 0x2d01, serial: 'S', name: 'P', state: 'ready' })),
});

const inputs = (more: Partial<RunInputs> = {}): RunInputs => ({
  channels: ['pad', 'keyboard'],
  cursorMode: 'off',
  effectiveMethod: 'aoa',
  serialPort: '',
  snapshot: snapshotWith([phone]),
  readyPhoneIds: [phone],
  hasInvalidMapping: false,
  ...more,
});

describe('session start record and readiness', () => {
  it.each<[string, Partial<RunInputs>, object]>([
    [
      'all channels with the pen',
      { channels: ['mouse', 'keyboard', 'pad'], cursorMode: 'pen' },
      { deviceSelector: phone, devices: ['touch', 'keyboard', 'mouse', 'pen'] },
    ],
    ['keyboard alone', { channels: ['keyboard'], cursorMode: 'pen' }, { deviceSelector: phone, devices: ['keyboard'] }],
    [
      'the bridge board with a port',
      { effectiveMethod: 'esp32', serialPort: ' /dev/ttyUSB0 ', readyPhoneIds: [] },
      { deviceSelector: 'esp32', devices: ['touch', 'keyboard'], transport: { kind: 'serial', port: '/dev/ttyUSB0' } },
    ],
    [
      'the cable never sends a serial transport',
      { serialPort: '/dev/ttyUSB0' },
      { deviceSelector: phone, devices: ['touch', 'keyboard'] },
    ],
  ])('%s', (_, more, record) => expect(sessionStartRecord(inputs(more))).toEqual(record));

  it.each<[string, Partial<RunInputs>, string | null]>([
    ['a ready phone', {}, null],
    ['no ready phone on the cable', { readyPhoneIds: [] }, 'run.deviceNotReady'],
    ['the bridge with an empty port', { effectiveMethod: 'esp32', serialPort: '  ' }, 'run.esp32NotReady'],
    [
      'the bridge whose UART lacks its driver',
      {
        effectiveMethod: 'esp32',
        serialPort: 'COM3',
        snapshot: { ...emptySnapshot, bridges: [{ role: 'serial_uart', serialDriverOk: false }] },
      },
      'run.esp32NotReady',
    ],
    [
      'the bridge ready',
      {
        effectiveMethod: 'esp32',
        serialPort: 'COM3',
        snapshot: { ...emptySnapshot, bridges: [{ role: 'serial_uart', serialDriverOk: true }] },
      },
      null,
    ],
    ['an invalid mapping', { hasInvalidMapping: true }, 'run.fixInvalid'],
    ['no channel', { channels: [] }, 'run.noChannels'],
    [
      'no device first, before an invalid mapping',
      { readyPhoneIds: [], hasInvalidMapping: true },
      'run.deviceNotReady',
    ],
  ])('%s', (_, more, reason) => expect(notRunnableReason(inputs(more))).toBe(reason));
});

describe('window size, base map and error texts', () => {
  it.each([
    [{ width: 1080, height: 2400 }, 1040, 'portrait', { width: 362, height: 832 }],
    [{ width: 1080, height: 2400 }, 1040, 'landscapeRight', { width: 362, height: 832 }],
    [null, 1040, 'portrait', { width: 452, height: 832 }],
    [{ width: 0, height: 2400 }, 1040, 'portraitInverted', { width: 452, height: 832 }],
    // Without a base map a landscape profile's window is landscape too: round(484 × 16 / 9).
    [null, 640, 'landscapeRight', { width: 860, height: 512 }],
    [null, 1040, 'landscapeLeft', { width: 1429, height: 832 }],
  ])('%j on a screen of %i in %s gives %j', (dims, available, orientation, size) =>
    expect(mappingWindowSize(dims, available, orientation)).toEqual(size),
  );

  it.each([
    [{ id: 's', baseMapIds: ['a', 'b'], defaultBaseMapId: 'b' }, 'a', 'a'],
    [{ id: 's', baseMapIds: ['a', 'b'], defaultBaseMapId: 'b' }, 'z', 'b'],
    [{ id: 's', baseMapIds: ['a', 'b'] }, null, 'a'],
    [{ id: 's' }, null, null],
  ])('scene %j with the choice %s shows %s', (scene, choice, id) =>
    expect(displayBaseMapId(scene as Scene, choice)).toBe(id),
  );

  it.each([
    ['permission_denied', true],
    ['device_busy', true],
    ['hid_open_failed_device_busy', true],
    ['usb_permission_denied', true],
    ['runtime_device_lost', false],
  ])('%s is a USB busy code: %s', (code, busy) => expect(isUsbBusyCode(code)).toBe(busy));
});

// Native commands that record their calls; a command named in `failing` rejects with its name as code.
function harness(more: Partial<RunInputs> = {}) {
  const calls: string[] = [];
  const failing = new Set<string>();
  const emitted: MappingConfigMessage[] = [];
  const command =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args.map((a) => JSON.stringify(a))].join(' '));
      if (failing.has(name)) return Promise.reject(`${name}_failed`);
      if (name === 'hidSessionStart') return Promise.resolve({ stream: { url: 'ws://127.0.0.1:9/hid', token: 't' } });
      return Promise.resolve(null);
    };
  let dims: { width: number; height: number } | null = { width: 1080, height: 2400 };
  let sceneId = 's1';
  const control = new RunControl({
    commands: {
      hidSessionStart: command('hidSessionStart'),
      hidSessionStop: command('hidSessionStop'),
      mappingWindowOpen: command('mappingWindowOpen'),
      mappingWindowResize: command('mappingWindowResize'),
      mappingWindowClose: command('mappingWindowClose'),
      cursorLinkHide: command('cursorLinkHide'),
      emitTo: (label, event, payload) => {
        emitted.push(payload as MappingConfigMessage);
        return command('emitTo')(label, event);
      },
    },
    message: (stream) => ({
      config: { schemaVersion: '1.0', profileId: 'p', name: 'P', channels: ['pad', 'keyboard'], scenes: [] },
      activeSceneId: sceneId,
      displayBaseMapId: dims ? 'bm' : null,
      displayBaseMapDims: dims,
      globalSettings: normalizeGlobalSettings({}),
      hidStream: stream,
    }),
    inputs: () => inputs(more),
    availableHeight: () => 1040,
  });
  return {
    control,
    calls,
    failing,
    emitted,
    setDims: (d: typeof dims) => (dims = d),
    setScene: (id: string) => (sceneId = id),
  };
}

describe('run control', () => {
  it('starts the session, opens the window at the aspect, sends the message with the endpoint', async () => {
    const h = harness();
    await h.control.start();
    expect(h.calls).toEqual([
      `hidSessionStart {"deviceSelector":"${phone}","devices":["touch","keyboard"]}`,
      'mappingWindowOpen 362 832',
      'emitTo "mapping" "tovix://mapping-config"',
    ]);
    expect(h.emitted[0].hidStream).toEqual({ url: 'ws://127.0.0.1:9/hid', token: 't' });
    expect(h.control.snapshot()).toMatchObject({ state: 'running', error: null });
  });

  it.each([
    ['the session start', 'hidSessionStart', ['hidSessionStart', 'cursorLinkHide']],
    [
      'the window open',
      'mappingWindowOpen',
      ['hidSessionStart', 'mappingWindowOpen', 'hidSessionStop', 'cursorLinkHide'],
    ],
    ['the emit', 'emitTo', ['hidSessionStart', 'mappingWindowOpen', 'emitTo', 'hidSessionStop', 'cursorLinkHide']],
  ])('a failing %s leaves nothing open and keeps its code', async (_, failing, calls) => {
    const h = harness();
    h.failing.add(failing);
    await h.control.start();
    expect(h.calls.map((c) => c.split(' ')[0])).toEqual(calls);
    expect(h.control.snapshot()).toEqual({ state: 'idle', error: `${failing}_failed`, endpoint: null });
  });

  it('does not start while not runnable', async () => {
    const h = harness({ channels: [] });
    await h.control.start();
    expect(h.calls).toEqual([]);
  });

  it.each([
    ['the stop button', (c: RunControl) => c.stop(), ['mappingWindowClose', 'hidSessionStop', 'cursorLinkHide'], null],
    ['the window destroyed', (c: RunControl) => c.onWindowDestroyed(), ['hidSessionStop', 'cursorLinkHide'], null],
    [
      'a session failure',
      (c: RunControl) => c.onSessionEvent({ code: 'hid_send_failed', message: 'x' }),
      ['mappingWindowClose', 'hidSessionStop', 'cursorLinkHide'],
      'hid_send_failed',
    ],
    [
      'the phone gone from the snapshot',
      (c: RunControl) => c.onSnapshot(snapshotWith([])),
      ['mappingWindowClose', 'hidSessionStop', 'cursorLinkHide'],
      'runtime_device_lost',
    ],
  ])('%s ends the run', async (_, end, calls, error) => {
    const h = harness();
    await h.control.start();
    h.calls.length = 0;
    await end(h.control);
    expect(h.calls.map((c) => c.split(' ')[0])).toEqual(calls);
    expect(h.control.snapshot()).toEqual({ state: 'idle', error, endpoint: null });
  });

  it('a session event during a stop starts no second stop; the same phone in a new snapshot changes nothing', async () => {
    const h = harness();
    await h.control.start();
    await h.control.onSnapshot(snapshotWith([phone]));
    expect(h.control.snapshot().state).toBe('running');
    h.calls.length = 0;
    const stopping = h.control.stop();
    await h.control.onSessionEvent({ code: 'hid_stream_disconnected' });
    await stopping;
    expect(h.calls.map((c) => c.split(' ')[0])).toEqual(['mappingWindowClose', 'hidSessionStop', 'cursorLinkHide']);
    expect(h.control.snapshot().error).toBeNull();
  });

  it('edits while running re-send the message; a new aspect resizes; a late window still gets the message', async () => {
    const h = harness();
    h.control.onMappingReady();
    expect(h.emitted).toHaveLength(1);
    h.control.onEdited();
    expect(h.emitted).toHaveLength(1);
    await h.control.start();
    h.setScene('s2');
    h.control.onEdited();
    h.setDims(null);
    h.control.onEdited();
    h.control.onMappingReady();
    expect(h.emitted.map((m) => m.activeSceneId)).toEqual(['s1', 's1', 's2', 's2', 's2']);
    // Without its base map the stage takes the shape of the profile's orientation, landscape by default.
    expect(h.calls.filter((c) => c.startsWith('mappingWindowResize'))).toEqual([`mappingWindowResize ${16 / 9}`]);
  });

  it('leaving the editor while running closes, stops and hides', async () => {
    const h = harness();
    await h.control.start();
    h.calls.length = 0;
    h.control.dispose();
    expect(h.calls).toEqual(['mappingWindowClose', 'hidSessionStop', 'cursorLinkHide']);
  });
});

describe('run request of the page query', () => {
  it('is a test hook: with the hooks off no address asks for a run', async () => {
    const { runRequestOf, testHooksOn } = await import('./runRequest');
    expect(runRequestOf('?label=main&run=prof-1', '#token=abc&run=prof-2', false)).toBeNull();
    expect(testHooksOn({})).toBe(false);
    expect(testHooksOn({ tovixTestHooks: 'yes' })).toBe(false);
    expect(testHooksOn({ tovixTestHooks: true })).toBe(true);
  });

  it.each([
    ['?label=main&run=prof-1a2b', 'prof-1a2b'],
    ['?label=main', null],
    ['?run=', null],
    ['?run=../../x', null],
    ['?run=a%20b', null],
  ])('the query %s asks for %s', async (search, id) => {
    const { runRequestOf } = await import('./runRequest');
    expect(runRequestOf(search, '', true)).toBe(id);
  });

  it.each([
    ['#token=abc&run=prof-2', 'prof-2'],
    ['#token=abc', 'prof-1'],
    ['#token=abc&run=no/slash', null],
  ])('with ?run=prof-1 the fragment %s asks for %s', async (hash, id) => {
    const { runRequestOf } = await import('./runRequest');
    expect(runRequestOf('?label=main&run=prof-1', hash, true)).toBe(id);
  });
});
