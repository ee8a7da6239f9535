import { describe, expect, it } from 'vitest';
import { invalidCount, sceneConflictCount, sceneConflicts, sceneHasConflict } from './conflicts';
import { createMapping } from './create';
import type { ConfigDocument, EditableMappingType, Mapping, Scene, Shortcut } from './document';
import { mappingChannel } from './mappingChannel';
import { plainShortcut } from './shortcut';

const key = plainShortcut;
const rmb = key('BUTTON_SECONDARY');
const make = (type: EditableMappingType, shortcut: Shortcut = key('')) =>
  createMapping(type, { x: 50, y: 50 }, shortcut);
const sceneOf = (...mappings: Mapping[]): Scene => ({
  id: 's',
  name: 'S',
  baseMapIds: [],
  defaultBaseMapId: null,
  mappings,
});

describe('key conflicts in a scene', () => {
  it.each<[string, Mapping[], number]>([
    ['an Aiming mapping and a Tap on the same button', [make('Aiming', rmb), make('Tap', rmb)], 2],
    ['two Taps on the same key', [make('Tap', rmb), make('Tap', rmb)], 0],
    ['two Aiming mappings on the same button', [make('Aiming', rmb), make('Aiming', rmb)], 2],
    ['an Aiming mapping and a FreeLook on the same button', [make('Aiming', rmb), make('FreeLook', rmb)], 2],
    ['a FreeLook and a Tap on the same button', [make('FreeLook', rmb), make('Tap', rmb)], 0],
    [
      'an Aiming mapping and a Tap that differ by modifier',
      [make('Aiming', rmb), make('Tap', { ...rmb, modifier: 'KEYCODE_ALT_LEFT' })],
      0,
    ],
    [
      'an Aiming mapping and a Tap that differ by trigger type',
      [make('Aiming', rmb), make('Tap', { ...rmb, triggerType: 'Long' })],
      0,
    ],
    ['an unbound Aiming mapping and an unbound Tap', [make('Aiming'), make('Tap')], 0],
    [
      'an Aiming mapping on W and a Dpad on WASD',
      [make('Aiming', key('KEYCODE_W')), make('Dpad'), make('Tap', key('KEYCODE_Q'))],
      2,
    ],
    [
      'an Aiming mapping and a Macro reset key',
      [
        make('Aiming', rmb),
        { ...make('Macro', key('KEYCODE_Q')), resetShortcut: rmb, shortcuts: [key('KEYCODE_Q'), rmb] } as Mapping,
      ],
      2,
    ],
    ['one Aiming mapping and two Taps on its button', [make('Aiming', rmb), make('Tap', rmb), make('Tap', rmb)], 3],
  ])('%s', (_, mappings, count) => {
    const scene = sceneOf(...mappings);
    expect(sceneConflictCount(scene)).toBe(count);
    expect(sceneHasConflict(scene)).toBe(count > 0);
  });

  it('lists the other mappings per key name', () => {
    const aim = make('Aiming', rmb);
    const [tap1, tap2, other] = [make('Tap', rmb), make('Tap', rmb), make('Tap', key('KEYCODE_E'))];
    const scene = sceneOf(aim, tap1, other, tap2);
    expect(sceneConflicts(scene, aim)).toEqual([{ keyName: 'BUTTON_SECONDARY', others: [tap1, tap2] }]);
    expect(sceneConflicts(scene, tap1)).toEqual([{ keyName: 'BUTTON_SECONDARY', others: [aim] }]);
    expect(sceneConflicts(scene, other)).toEqual([]);
  });

  it('finds conflicts of an edited copy that is not yet in the scene, but not with its stored self', () => {
    const aim = make('Aiming', rmb);
    const tap = make('Tap', key('KEYCODE_E'));
    const edited = { ...tap, shortcut: rmb, shortcuts: [rmb] };
    expect(sceneConflicts(sceneOf(aim, tap), edited)).toEqual([{ keyName: 'BUTTON_SECONDARY', others: [aim] }]);
    expect(sceneConflicts(sceneOf(aim), { ...aim })).toEqual([]);
  });
});

describe('the invalid count of a document', () => {
  const documentOf = (...scenes: Scene[]): ConfigDocument => ({
    schemaVersion: '1.0',
    profileId: 'p',
    name: 'n',
    channels: [],
    scenes,
  });

  it('adds failing mappings and conflicting ones over all scenes', () => {
    const document = documentOf(
      sceneOf(make('Tap'), make('Tap', key('KEYCODE_E'))),
      sceneOf(make('Aiming', rmb), make('Tap', rmb), make('Dpad', key(''))),
      sceneOf(make('Tap', key('BUTTON_SCROLL_UP')), make('Aiming', key('BUTTON_SCROLL_UP'))),
    );
    // scene 1: one unbound Tap; scene 2: two in conflict; scene 3: two on the wheel fail and also conflict.
    expect(invalidCount(document)).toBe(1 + 2 + 4);
  });

  it('counts nothing in an empty or broken document', () => {
    expect(invalidCount(documentOf())).toBe(0);
    expect(invalidCount({ ...documentOf(), scenes: 'x' } as unknown as ConfigDocument)).toBe(0);
    expect(invalidCount(documentOf({ ...sceneOf(), mappings: null } as unknown as Scene))).toBe(0);
  });
});

describe('the channel of a mapping', () => {
  it.each<[string, Mapping, string]>([
    ['Aiming, whatever its key', make('Aiming', key('KEYCODE_E')), 'mouse'],
    ['FreeLook unbound', make('FreeLook'), 'mouse'],
    ['a Tap on a button', make('Tap', key('BUTTON_PRIMARY')), 'mouse'],
    ['a Tap on a key', make('Tap', key('KEYCODE_E')), 'keyboard'],
    ['an unbound Tap', make('Tap'), 'keyboard'],
    ['a Dpad whose up key is the wheel', make('Dpad', key('BUTTON_SCROLL_UP')), 'mouse'],
    ['a Macro on a side button', make('Macro', key('BUTTON_BACK')), 'mouse'],
  ])('%s listens on %s', (_, mapping, channel) => expect(mappingChannel(mapping)).toBe(channel));
});
