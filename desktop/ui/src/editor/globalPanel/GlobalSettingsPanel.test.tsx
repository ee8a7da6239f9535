// @vitest-environment jsdom
// The global settings panel against a fake calibration store, with the editor's handling of its reports.
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { createI18n } from '../../boot/i18n';
import { toggleChannel } from '../../profileModel/channels';
import { normalizeGlobalSettings, type GlobalSettings } from '../../profileModel/globalSettings';
import { callsOf, commands, resetBridge } from '../../testing/fakeBridge';
import type { CalStatus } from './calStatus';
import { GlobalSettingsPanel } from './GlobalSettingsPanel';
import { useCalStatus } from './useCalStatus';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Seen {
  settings: GlobalSettings[];
  renames: string[];
  pairing: boolean[];
  refresh?: () => void;
}

type Size = { width: number; height: number } | null;

function Editor({
  seen,
  channels: initialChannels,
  settings: initialSettings,
  baseMapSize = null,
}: {
  seen: Seen;
  channels: string[];
  settings: unknown;
  baseMapSize?: Size;
}) {
  const [channels, setChannels] = useState(initialChannels);
  const [settings, setSettings] = useState(() => normalizeGlobalSettings(initialSettings));
  const [calRefresh, setCalRefresh] = useState(0);
  const calStatus = useCalStatus('p1', calRefresh);
  seen.refresh = () => setCalRefresh((n) => n + 1);
  return (
    <GlobalSettingsPanel
      name="Shooter"
      channels={channels}
      settings={settings}
      profileId="p1"
      calStatus={calStatus}
      calRefresh={calRefresh}
      onRename={(name) => seen.renames.push(name)}
      onToggleChannel={(channel) => setChannels((old) => toggleChannel(old, channel, !old.includes(channel)))}
      onSettings={(next) => {
        seen.settings.push(next);
        setSettings(normalizeGlobalSettings(next));
      }}
      onOpenPairing={(calibrate) => seen.pairing.push(calibrate)}
      baseMapSize={baseMapSize}
    />
  );
}

let root: Root | null = null;
const host = document.createElement('div');
document.body.append(host);

function store(records: unknown, selection: unknown) {
  commands.set('calibration_list', () => records);
  commands.set('profile_calibration_get', () => selection);
}

async function open(channels: string[], settings: unknown = {}, baseMapSize: Size = null) {
  const seen: Seen = { settings: [], renames: [], pairing: [] };
  if (!commands.has('calibration_list')) store({}, null);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <I18nextProvider i18n={createI18n()}>
        <Editor seen={seen} channels={channels} settings={settings} baseMapSize={baseMapSize} />
      </I18nextProvider>,
    ),
  );
  return seen;
}

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  resetBridge();
});

const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T & HTMLElement>(selector);
const group = (label: string) => $(`[role=group][aria-label="${label}"]`);
const pressed = (label: string) => group(label)?.querySelector('[aria-pressed=true]')?.textContent;
const choice = (label: string, text: string) =>
  [...group(label)!.querySelectorAll('button')].find((b) => b.textContent === text)!;
const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === text)!;
const click = (element: HTMLElement) => act(async () => element.click());
const hotkey = (label: string) => $<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
async function press(code: string) {
  const event = new KeyboardEvent('keydown', { code, key: code, bubbles: true, cancelable: true });
  await act(async () => void document.body.dispatchEvent(event));
  return event;
}
async function change(element: HTMLInputElement | HTMLSelectElement, value: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value')!.set!;
    setter.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}

describe('the sections the channels call for', () => {
  const pad = () => [
    $('[data-cal-status]'),
    group('Phone cursor'),
    $('[data-testid=cal-select-empty]'),
    $('[data-testid=random-offset-enable]'),
  ];
  it.each([
    [[], 'Pad is off — nothing is mapped.', false, false, false, false],
    [['keyboard', 'mouse'], 'Pad is off — nothing is mapped.', false, false, false, true],
    [['pad'], 'used exclusively for mapping', true, false, false, false],
    [['pad', 'keyboard'], 'dual-use', true, true, false, false],
    [['pad', 'keyboard', 'mouse'], 'dual-use', true, true, true, true],
  ])('%j', async (channels, summary, withPad, keyboard, mouse, reportRate) => {
    await open(channels);
    expect($('[data-testid=channel-summary]')!.textContent).toContain(summary);
    for (const part of pad()) expect(part !== null).toBe(withPad);
    expect(host.textContent!.includes('KEYBOARD')).toBe(keyboard);
    expect(host.textContent!.includes('MOUSE')).toBe(mouse);
    expect(group('Mouse report-rate cap') !== null).toBe(reportRate);
    // The screen section is always there.
    expect(group('Default orientation')).not.toBeNull();
  });

  it('lists the known channels in order and turns sections on and off with them', async () => {
    await open(['mouse']);
    const toggles = [...host.querySelectorAll<HTMLInputElement>('[data-channel-toggle]')];
    expect(toggles.map((t) => [t.dataset.channelToggle, t.checked])).toEqual([
      ['pad', false],
      ['keyboard', false],
      ['mouse', true],
    ]);
    expect(toggles.map((t) => t.closest('label')!.textContent)).toEqual(['Pad', 'Keyboard', 'Mouse']);
    expect(toggles.map((t) => t.closest('label')!.querySelector('svg')?.dataset.icon)).toEqual([
      'pad',
      'keyboard',
      'mouse',
    ]);
    await click(toggles[0]);
    expect(host.textContent).toContain('MOUSE');
    expect($('[data-cal-status]')).not.toBeNull();
    await click(toggles[2]);
    expect($('[data-testid=channel-summary]')!.textContent).toContain('exclusively');
    expect(group('Mouse report-rate cap')).toBeNull();
  });

  it('reports renames as typed', async () => {
    const seen = await open(['pad']);
    await change($<HTMLInputElement>('input[aria-label="Profile name"]')!, 'Shooter 2');
    expect(seen.renames).toEqual(['Shooter 2']);
  });
});

describe('editing the settings', () => {
  it('shows repaired values and writes the whole repaired record on a change', async () => {
    const seen = await open(['pad', 'mouse'], {
      cursorMode: 'native',
      mouseReportRateCap: 333,
      randomOffset: 9,
      enableRandomOffset: true,
      futureMember: 'kept',
    });
    expect(pressed('Phone cursor')).toBe('Pen');
    expect(pressed('Mouse report-rate cap')).toBe('1000');
    expect($('[data-testid=random-offset-value]')!.textContent).toBe('5.0%');
    expect(pressed('Default orientation')).toBe('◂ Landscape');
    await click(choice('Default orientation', 'Portrait'));
    expect(seen.settings).toEqual([
      {
        keyboardDefaultMode: 'mapping',
        keyboardToggleHotkey: 'KEYCODE_F11',
        mouseDefaultMode: 'mapping',
        mouseToggleHotkey: 'KEYCODE_F12',
        cursorMode: 'pen',
        mouseReportRateCap: 1000,
        screenOrientation: 'portrait',
        rotateHotkey: 'KEYCODE_F10',
        enableRandomOffset: true,
        randomOffset: 5,
        futureMember: 'kept',
      },
    ]);
  });

  it('edits each setting through its control', async () => {
    const seen = await open(['pad', 'keyboard', 'mouse']);
    const last = () => seen.settings.at(-1)!;
    await click(choice('Phone cursor', 'Off'));
    expect(last().cursorMode).toBe('off');
    expect(host.textContent).not.toContain('Pen: the phone');
    await click(choice('Phone cursor', 'Pen'));
    expect(host.textContent).toContain('Pen: the phone shows a pen hover point');
    await click(choice('Default mode', 'Passthrough'));
    expect(last().keyboardDefaultMode).toBe('passthrough');
    expect(last().mouseDefaultMode).toBe('mapping');
    await click(choice('Mouse report-rate cap', '250'));
    expect(last().mouseReportRateCap).toBe(250);
    expect($('input[type=range]')).toBeNull();
    await click($('[data-testid=random-offset-enable]')!);
    expect(last().enableRandomOffset).toBe(true);
    expect($('[data-testid=random-offset-value]')!.textContent).toBe('0.5%');
    await change($<HTMLInputElement>('input[type=range]')!, '2.3');
    expect(last().randomOffset).toBe(2.3);
    expect($('[data-testid=random-offset-value]')!.textContent).toBe('2.3%');
  });
});

describe('hotkey fields', () => {
  it('capture the next named key press in the window', async () => {
    const seen = await open(['pad', 'keyboard']);
    expect(hotkey('Rotate hotkey').textContent).toBe('F10');
    await click(hotkey('Rotate hotkey'));
    expect(hotkey('Rotate hotkey').textContent).toBe('Press a key…');
    expect(hotkey('Rotate hotkey').dataset.hotkeyCapturing).toBe('true');
    // A key without a name is not taken and capturing goes on.
    expect((await press('Insert')).defaultPrevented).toBe(false);
    expect(hotkey('Rotate hotkey').textContent).toBe('Press a key…');
    expect((await press('F5')).defaultPrevented).toBe(true);
    expect(seen.settings.at(-1)!.rotateHotkey).toBe('KEYCODE_F5');
    expect(hotkey('Rotate hotkey').textContent).toBe('F5');
    // Capturing ended: the next key goes nowhere.
    await press('F6');
    expect(seen.settings).toHaveLength(1);
  });

  it('Escape, or another click, ends capturing with the hotkey unchanged', async () => {
    const seen = await open(['pad', 'keyboard']);
    await click(hotkey('Toggle hotkey'));
    expect((await press('Escape')).defaultPrevented).toBe(true);
    expect(hotkey('Toggle hotkey').textContent).toBe('F11');
    await press('KeyQ');
    await click(hotkey('Toggle hotkey'));
    await click(hotkey('Toggle hotkey'));
    await press('KeyQ');
    expect(hotkey('Toggle hotkey').textContent).toBe('F11');
    expect(seen.settings).toEqual([]);
  });

  it('stop capturing when the field loses focus, so typing elsewhere is no hotkey', async () => {
    const seen = await open(['pad']);
    const name = $<HTMLInputElement>('input[aria-label="Profile name"]')!;
    await act(async () => hotkey('Rotate hotkey').focus());
    await click(hotkey('Rotate hotkey'));
    await act(async () => name.focus());
    expect(hotkey('Rotate hotkey').textContent).toBe('F10');
    await press('KeyA');
    expect(seen.settings).toEqual([]);
  });

  it('capture one at a time', async () => {
    const seen = await open(['pad', 'keyboard']);
    await click(hotkey('Rotate hotkey'));
    await click(hotkey('Toggle hotkey'));
    expect(hotkey('Rotate hotkey').textContent).toBe('F10');
    await press('KeyG');
    expect(seen.settings).toHaveLength(1);
    expect(seen.settings[0]).toMatchObject({ rotateHotkey: 'KEYCODE_F10', keyboardToggleHotkey: 'KEYCODE_G' });
  });
});

describe('calibration status and choice', () => {
  const chip = () => $('[data-cal-status]')!;
  const selector = () => $<HTMLSelectElement>('[data-testid=cal-select]')!;
  const records = { 'dev-a': { displayName: 'Pixel 7' }, 'dev-b': {} };
  const reads = () => callsOf('calibration_list').length;

  it('with nothing stored, offers to calibrate', async () => {
    const seen = await open(['pad']);
    await vi.waitFor(() => expect(chip().dataset.calStatus).toBe('none'));
    expect(chip().textContent).toContain('Not calibrated');
    expect(chip().title).toContain('Calibration measures where injected taps really land');
    await click($('[data-testid=cal-select-empty]')!);
    await click(chip());
    await click(button('Pair phone…'));
    expect(seen.pairing).toEqual([true, true, false]);
  });

  it('with calibrations but no selection, suggests one and shows the first', async () => {
    store(records, null);
    await open(['pad']);
    await vi.waitFor(() => expect(chip().textContent).toContain('Calibration suggested'));
    expect(selector().value).toBe('dev-a');
    expect([...selector().options].map((o) => [o.value, o.textContent, o.disabled])).toEqual([
      ['', 'Choose a calibrated device…', true],
      ['dev-a', 'Pixel 7', false],
      ['dev-b', 'dev-b', false],
    ]);
    expect($('[data-testid=cal-manual-rotation]')).toBeNull();
  });

  it('choosing a calibration selects it for the profile and shows the answer', async () => {
    store(records, { selectedDeviceKey: 'dev-b', manualRotation: 90 });
    commands.set('profile_calibration_select', ({ deviceKey }) => ({
      selectedDeviceKey: deviceKey,
      manualRotation: 270,
    }));
    await open(['pad']);
    await vi.waitFor(() => expect(chip().textContent).toContain('Calibrated · dev-b'));
    expect(selector().value).toBe('dev-b');
    expect($('[data-testid=cal-manual-rotation]')!.textContent).toBe('Offline manual rotation: 90°');
    await change(selector(), 'dev-a');
    expect(callsOf('profile_calibration_select')).toEqual([{ profileId: 'p1', deviceKey: 'dev-a' }]);
    await vi.waitFor(() => expect(chip().textContent).toContain('Calibrated · Pixel 7'));
    expect(selector().value).toBe('dev-a');
    expect($('[data-testid=cal-manual-rotation]')!.textContent).toBe('Offline manual rotation: 270°');
  });

  it('a failed choice reads the store again', async () => {
    store(records, { selectedDeviceKey: 'dev-b', manualRotation: 0 });
    commands.set('profile_calibration_select', () => Promise.reject({ code: 'calibration_device_missing' }));
    await open(['pad']);
    await vi.waitFor(() => expect(selector().value).toBe('dev-b'));
    const before = reads();
    await change(selector(), 'dev-a');
    await vi.waitFor(() => expect(reads()).toBe(before + 1));
    expect(selector().value).toBe('dev-b');
    expect(chip().textContent).toContain('Calibrated · dev-b');
  });

  it('remove deletes the shown calibration, ignores a failure and reads the store again', async () => {
    let stored: Record<string, unknown> = { ...records };
    commands.set('calibration_list', () => stored);
    commands.set('profile_calibration_get', () => ({ selectedDeviceKey: 'dev-a' }));
    commands.set('calibration_delete', ({ deviceKey }) => {
      stored = Object.fromEntries(Object.entries(stored).filter(([key]) => key !== deviceKey));
      return null;
    });
    await open(['pad']);
    await vi.waitFor(() => expect(chip().textContent).toContain('Pixel 7'));
    await click(button('Remove'));
    expect(callsOf('calibration_delete')).toEqual([{ deviceKey: 'dev-a' }]);
    // The profile still names the removed device: calibrations remain, none chosen.
    await vi.waitFor(() => expect(chip().textContent).toContain('Calibration suggested'));
    expect(selector().value).toBe('dev-b');
    commands.set('calibration_delete', () => Promise.reject({ code: 'io' }));
    const before = reads();
    await click(button('Remove'));
    await vi.waitFor(() => expect(reads()).toBe(before + 1));
  });

  it('reads the store again when the refresh counter counts up', async () => {
    const seen = await open(['pad']);
    await vi.waitFor(() => expect(chip().dataset.calStatus).toBe('none'));
    store(records, { selectedDeviceKey: 'dev-a' });
    await act(async () => seen.refresh!());
    await vi.waitFor(() => expect(chip().textContent).toContain('Calibrated · Pixel 7'));
  });
});

describe('useCalStatus', () => {
  function Status({ profileId, seen }: { profileId: string; seen: CalStatus[] }) {
    seen.push(useCalStatus(profileId, 0));
    return null;
  }

  it('keeps the answer for the latest profile when an earlier one answers late', async () => {
    let answerP1: (value: unknown) => void = () => {};
    commands.set('calibration_list', () => ({ 'dev-a': {}, 'dev-b': {} }));
    commands.set('profile_calibration_get', ({ profileId }) =>
      profileId === 'p1' ? new Promise((resolve) => (answerP1 = resolve)) : { selectedDeviceKey: 'dev-b' },
    );
    const seen: CalStatus[] = [];
    root = createRoot(host);
    await act(async () => root!.render(<Status profileId="p1" seen={seen} />));
    await act(async () => root!.render(<Status profileId="p2" seen={seen} />));
    await vi.waitFor(() => expect(seen.at(-1)).toEqual({ state: 'selected', deviceName: 'dev-b' }));
    await act(async () => answerP1({ selectedDeviceKey: 'dev-a' }));
    expect(seen.at(-1)).toEqual({ state: 'selected', deviceName: 'dev-b' });
  });

  it('counts failures as nothing stored', async () => {
    commands.set('calibration_list', () => Promise.reject({ code: 'io' }));
    commands.set('profile_calibration_get', () => Promise.reject({ code: 'io' }));
    const seen: CalStatus[] = [];
    root = createRoot(host);
    await act(async () => root!.render(<Status profileId="p1" seen={seen} />));
    expect(seen.at(-1)).toEqual({ state: 'none', deviceName: null });
  });

  // A portrait screenshot under the landscape default: the mapping window would show only the logo and the keys
  // would land turned, so the panel says so beside the orientation, and stops saying it once they agree.
  it.each([
    [
      { width: 1080, height: 2400 },
      'landscapeRight',
      "This scene's base map is portrait, but the orientation is landscape",
    ],
    [
      { width: 2400, height: 1080 },
      'portraitInverted',
      "This scene's base map is landscape, but the orientation is portrait",
    ],
    [{ width: 1080, height: 2400 }, 'portrait', null],
    [{ width: 2400, height: 1080 }, 'landscapeLeft', null],
    [null, 'portrait', null],
  ])('with a base map of %j in %s says %s', async (size, screenOrientation, said) => {
    await open(['pad'], { screenOrientation }, size);
    const note = host.querySelector('[data-testid=orientation-mismatch]');
    if (said === null) expect(note).toBeNull();
    else expect(note?.textContent).toContain(said);
  });

  it('drops its orientation note once the orientation matches the base map', async () => {
    const seen = await open(['pad'], {}, { width: 1080, height: 2400 });
    expect(host.querySelector('[data-testid=orientation-mismatch]')).not.toBeNull();
    const portrait = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Portrait')!;
    await act(async () => portrait.click());
    expect(seen.settings.at(-1)?.screenOrientation).toBe('portrait');
    expect(host.querySelector('[data-testid=orientation-mismatch]')).toBeNull();
  });
});
