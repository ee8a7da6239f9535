import { describe, expect, it } from 'vitest';
import { channelFlags, toggleChannel } from './channels';
import { defaultGlobalSettings, normalizeGlobalSettings } from './globalSettings';

describe('channels', () => {
  it.each([
    [
      [],
      { padEnabled: false, keyboardEnabled: false, mouseEnabled: false, keyboardDualUse: false, mouseDualUse: false },
    ],
    [
      ['pad'],
      { padEnabled: true, keyboardEnabled: false, mouseEnabled: false, keyboardDualUse: false, mouseDualUse: false },
    ],
    [
      ['keyboard', 'mouse'],
      { padEnabled: false, keyboardEnabled: true, mouseEnabled: true, keyboardDualUse: false, mouseDualUse: false },
    ],
    [
      ['pad', 'keyboard'],
      { padEnabled: true, keyboardEnabled: true, mouseEnabled: false, keyboardDualUse: true, mouseDualUse: false },
    ],
    [
      ['mouse', 'gamepad', 'pad'],
      { padEnabled: true, keyboardEnabled: false, mouseEnabled: true, keyboardDualUse: false, mouseDualUse: true },
    ],
  ])('%j gives %j', (channels, flags) => expect(channelFlags(channels)).toEqual(flags));

  it.each([
    [['mouse', 'gamepad', 'keyboard'], 'pad', true, ['pad', 'keyboard', 'mouse', 'gamepad']],
    [['pad', 'keyboard'], 'keyboard', true, ['pad', 'keyboard']],
    [['pad', 'keyboard', 'mouse'], 'keyboard', false, ['pad', 'mouse']],
    [['gamepad', 'pad'], 'mouse', false, ['pad', 'gamepad']],
    [['x', 'pad', 'y'], 'gamepad', true, ['pad', 'x', 'y', 'gamepad']],
    [['pad', 'gamepad'], 'gamepad', false, ['pad']],
  ])('%j with %s turned %s gives %j', (channels, channel, on, expected) =>
    expect(toggleChannel(channels, channel, on)).toEqual(expected),
  );
});

describe('global settings', () => {
  it.each<[unknown]>([[{}], [undefined], [null], [[]], ['app']])('%j normalises to the defaults', (given) =>
    expect(normalizeGlobalSettings(given)).toEqual({
      keyboardDefaultMode: 'mapping',
      keyboardToggleHotkey: 'KEYCODE_F11',
      mouseDefaultMode: 'mapping',
      mouseToggleHotkey: 'KEYCODE_F12',
      cursorMode: 'app',
      mouseReportRateCap: 1000,
      screenOrientation: 'landscapeRight',
      rotateHotkey: 'KEYCODE_F10',
      enableRandomOffset: false,
      randomOffset: 0.5,
    }),
  );

  it.each<[Record<string, unknown>, Record<string, unknown>]>([
    [
      { cursorMode: 'native', mouseReportRateCap: 333, randomOffset: 9 },
      { cursorMode: 'pen', mouseReportRateCap: 1000, randomOffset: 5 },
    ],
    [{ cursorMode: 'tablet' }, { cursorMode: 'off' }],
    [{ cursorMode: 'pointer' }, { cursorMode: 'off' }],
    [{ cursorMode: 'rel' }, { cursorMode: 'off' }],
    [{ cursorMode: 'pen' }, { cursorMode: 'pen' }],
    [{ mouseReportRateCap: 125 }, { mouseReportRateCap: 125 }],
    [{ mouseReportRateCap: 800 }, { mouseReportRateCap: 800 }],
    [{ mouseReportRateCap: '500' }, { mouseReportRateCap: 1000 }],
    [{ randomOffset: -1 }, { randomOffset: 0 }],
    [{ randomOffset: 2.5 }, { randomOffset: 2.5 }],
    [{ randomOffset: Number.NaN }, { randomOffset: 0.5 }],
    [{ randomOffset: Infinity }, { randomOffset: 0.5 }],
    [{ randomOffset: '2' }, { randomOffset: 0.5 }],
    [{ randomOffset: undefined }, { randomOffset: 0.5 }],
    [
      { keyboardDefaultMode: 'passthrough', rotateHotkey: 'KEYCODE_R' },
      { keyboardDefaultMode: 'passthrough', rotateHotkey: 'KEYCODE_R' },
    ],
  ])('%j is repaired to %j over the defaults', (given, changed) =>
    expect(normalizeGlobalSettings(given)).toEqual({ ...defaultGlobalSettings, ...changed }),
  );

  it('members it does not know are kept as they are, and the given record is not changed', () => {
    const given = { hotkeys: { a: 1 }, cursorMode: 'native' };
    expect(normalizeGlobalSettings(given)).toMatchObject({ hotkeys: { a: 1 }, cursorMode: 'pen' });
    expect(given.cursorMode).toBe('native');
  });
});
