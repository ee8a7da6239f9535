import { describe, expect, it } from 'vitest';
import { createMapping } from './create';
import type { DpadMapping, MacroMapping, Mapping, SimpleSwipeMapping } from './document';
import { normalizeMapping } from './normalize';
import { normalizeDocument, startingDocument } from './profileDocument';
import { emptyShortcut, plainShortcut } from './shortcut';

const key = plainShortcut;
const at = { x: 50, y: 50 };
const tapAt = (x: number, y: number) => ({ commandType: 'TapCommand', position: { x, y }, duration: 50 });

describe('normalising mappings', () => {
  it.each([
    ['all four keys', {}, ['KEYCODE_W', 'KEYCODE_A', 'KEYCODE_S', 'KEYCODE_D']],
    [
      'radius change with its key',
      { enableRadiusChange: true },
      ['KEYCODE_W', 'KEYCODE_A', 'KEYCODE_S', 'KEYCODE_D', 'KEYCODE_SHIFT_LEFT'],
    ],
    ['radius change without its key', { enableRadiusChange: true, changeRadiusShortcut: emptyShortcut() }, []],
    ['a direction unbound', { left: emptyShortcut() }, []],
  ])('derives the shortcuts of a Dpad with %s', (_, change, keyNames) => {
    const dpad = normalizeMapping({ ...createMapping('Dpad', at), ...change } as DpadMapping);
    expect(dpad.shortcuts.map((s) => s.keyName)).toEqual(keyNames);
  });

  it.each([
    ['FixedToFixed', { x: 40, y: 50 }],
    ['FixedToMouse', { x: 40, y: 50 }],
    ['MouseToFixed', { x: 60, y: 50 }],
    ['MouseOffset', { x: 12, y: 34 }],
  ])('places a %s swipe at the right end', (direction, position) => {
    const swipe = { ...createMapping('SimpleSwipe', at, key('KEYCODE_E')), direction, position: { x: 12, y: 34 } };
    expect(normalizeMapping(swipe as SimpleSwipeMapping).position).toEqual(position);
  });

  it.each([
    [20, 50],
    [49.9, 50],
    [300, 300],
    ['fast', 100],
  ])('stores a swipe duration of %j as %j', (duration, stored) => {
    const swipe = { ...createMapping('SimpleSwipe', at, key('KEYCODE_E')), duration } as unknown as SimpleSwipeMapping;
    expect(normalizeMapping(swipe).duration).toBe(stored);
  });

  it.each([
    ['bound trigger and reset key', key('KEYCODE_Q'), key('KEYCODE_R'), ['KEYCODE_Q', 'KEYCODE_R']],
    ['bound trigger only', key('KEYCODE_Q'), emptyShortcut(), ['KEYCODE_Q']],
    ['a reset key without trigger', emptyShortcut(), key('KEYCODE_R'), []],
  ])('derives the shortcuts of a Macro with %s', (_, shortcut, resetShortcut, keyNames) => {
    const macro = normalizeMapping({ ...createMapping('Macro', at), shortcut, resetShortcut } as MacroMapping);
    expect(macro.shortcuts.map((s) => s.keyName)).toEqual(keyNames);
  });

  it.each([
    ['synced: the first tap of the first state that has one', true, { x: 11, y: 22 }],
    ['not synced: its own', false, { x: 5, y: 5 }],
  ])('takes the position of a Macro %s', (_, isSyncPos, position) => {
    const base = createMapping('Macro', { x: 5, y: 5 }, key('KEYCODE_Q')) as MacroMapping;
    const states = [
      { ...base.states[0], keyDownCommands: [{ commandType: 'DelayCommand', delay: 10 }] },
      {
        ...base.states[0],
        stateName: 'State 2',
        loopCommands: [tapAt(33, 44)],
        keyUpCommands: [],
        keyDownCommands: [tapAt(11, 22)],
      },
    ];
    expect(normalizeMapping({ ...base, isSyncPos, states } as MacroMapping).position).toEqual(position);
  });

  it('turns a legacy Macro with top-level command lists into a one-state Macro', () => {
    const legacy = {
      id: 'm1',
      mappingType: 'Macro',
      description: 'old',
      isShow: true,
      position: { x: 1, y: 1 },
      shortcut: key('KEYCODE_Q'),
      resetShortcut: emptyShortcut(),
      isSyncPos: true,
      keyDownCommands: [tapAt(70, 80)],
      keyUpCommands: [{ commandType: 'DelayCommand', delay: 20 }],
    };
    const macro = normalizeMapping(legacy as unknown as MacroMapping);
    expect(macro).not.toHaveProperty('keyDownCommands');
    expect(macro).not.toHaveProperty('keyUpCommands');
    expect(macro.states).toEqual([
      {
        stateName: 'State 1',
        keyDownCommands: [tapAt(70, 80)],
        loopCommands: [],
        keyUpCommands: [{ commandType: 'DelayCommand', delay: 20 }],
        loopType: 'Hold',
        loopInterval: 100,
      },
    ]);
    expect(macro.position).toEqual({ x: 70, y: 80 });
    expect(normalizeMapping(macro)).toEqual(macro);
  });

  it('repairs what a broken document wrote in the members it derives from', () => {
    const broken = {
      id: 't',
      mappingType: 'Tap',
      shortcut: { keyName: 'KEYCODE_E' },
      position: { x: 'left', y: 140 },
    } as unknown as Mapping;
    expect(normalizeMapping(broken)).toMatchObject({
      shortcut: { keyName: 'KEYCODE_E', modifier: '', isSimultaneous: false, triggerType: 'Sync' },
      shortcuts: [key('KEYCODE_E')],
      position: { x: 50, y: 100 },
    });
  });

  it('keeps the states of a broken Macro usable', () => {
    const broken = {
      ...createMapping('Macro', at, key('KEYCODE_Q')),
      states: [null, { stateName: 'A', keyDownCommands: 'tap', loopCommands: [7, tapAt(1, 2)] }],
    } as unknown as MacroMapping;
    expect(normalizeMapping(broken).states).toEqual([
      {
        stateName: 'A',
        keyDownCommands: [],
        loopCommands: [tapAt(1, 2)],
        keyUpCommands: [],
        loopType: 'Hold',
        loopInterval: 100,
      },
    ]);
  });

  it('keeps a mapping of a type it does not edit exactly as it is', () => {
    const recoil = { id: 'r', mappingType: 'Recoil', position: { x: 'x' }, strength: 3 } as unknown as Mapping;
    expect(normalizeMapping(recoil)).toBe(recoil);
  });
});

describe('documents read from the cloud', () => {
  const profile = { id: 'p1', name: 'Racer', channels: ['pad', 'keyboard'], configSchemaVersion: '1.2' };

  it('starts an empty document for a profile without configuration', () => {
    expect(startingDocument({ ...profile, configData: null })).toEqual({
      schemaVersion: '1.2',
      profileId: 'p1',
      name: 'Racer',
      channels: ['pad', 'keyboard'],
      scenes: [],
    });
    expect(startingDocument({ id: 'p2', name: 'New' }).schemaVersion).toBe('1.0');
  });

  it('fills in the profile id of a document that has none and keeps members it does not know', () => {
    const document = startingDocument({
      ...profile,
      configData: { schemaVersion: '1.0', name: 'Racer', channels: [], scenes: [], extra: 1 },
    });
    expect(document).toMatchObject({ profileId: 'p1', schemaVersion: '1.0', channels: [], extra: 1 });
  });

  it('repairs broken scenes and normalises every mapping', () => {
    const document = normalizeDocument(
      {
        profileId: 'p1',
        scenes: [
          'junk',
          {
            id: 's1',
            name: 'Main',
            baseMapIds: ['b1', 3],
            defaultBaseMapId: 'gone',
            mappings: [
              null,
              { mappingType: 'Tap', id: 'm', shortcut: key('KEYCODE_E'), position: at },
              { id: 'no type' },
            ],
            guideImages: 'none',
          },
          { mappings: 'none' },
        ],
      },
      profile,
    );
    expect(document.scenes).toHaveLength(2);
    const [main, bare] = document.scenes;
    expect(main).toMatchObject({ id: 's1', baseMapIds: ['b1'], defaultBaseMapId: null, guideImages: 'none' });
    expect(main.mappings).toEqual([
      { mappingType: 'Tap', id: 'm', shortcut: key('KEYCODE_E'), position: at, shortcuts: [key('KEYCODE_E')] },
    ]);
    expect(bare).toMatchObject({ name: '', baseMapIds: [], defaultBaseMapId: null, mappings: [] });
    expect(bare.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it.each([null, 'text', [], 42])('reads %j as an empty document of the profile', (value) => {
    expect(normalizeDocument(value, profile)).toEqual({
      schemaVersion: '1.2',
      profileId: 'p1',
      name: 'Racer',
      channels: ['pad', 'keyboard'],
      scenes: [],
    });
  });
});
