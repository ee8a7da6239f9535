// Random stored documents through the repair: whatever an older editor, a template or a damaged file holds, the
// repair does not throw, a repaired document is repaired already, and nothing the document must keep is lost.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { editableMappingTypes, isRecord } from './document';
import { normalizeMapping } from './normalize';
import { normalizeDocument, unreadableMappings, type ProfileDetail } from './profileDocument';

const profile: ProfileDetail = { id: 'p-1', name: 'Profile', channels: ['official'], configSchemaVersion: '1.2' };

// Values of any shape, in the places where a stored document may hold them.
const junk = fc.anything({ maxDepth: 2, withNullPrototype: false });
const shortcut = fc.oneof(
  junk,
  fc.record(
    {
      keyName: fc.constantFrom('KEYCODE_W', 'KEYCODE_Q', '', 'BTN_LEFT'),
      modifiers: fc.array(fc.string(), { maxLength: 2 }),
    },
    { requiredKeys: [] },
  ),
);
const point = fc.oneof(junk, fc.record({ x: fc.double(), y: fc.double() }, { requiredKeys: [] }));
const command = fc.oneof(
  junk,
  fc.record(
    {
      commandType: fc.constantFrom('TapCommand', 'DelayCommand', 'ShortcutCommand', 'Other'),
      position: point,
      delay: junk,
      duration: junk,
    },
    { requiredKeys: [] },
  ),
);
const macroState = fc.record(
  {
    stateName: junk,
    keyDownCommands: fc.oneof(junk, fc.array(command, { maxLength: 3 })),
    loopCommands: fc.array(command, { maxLength: 2 }),
    keyUpCommands: junk,
  },
  { requiredKeys: [] },
);
const mapping = fc.oneof(
  junk,
  fc.record(
    {
      id: fc.oneof(fc.uuid(), junk),
      mappingType: fc.oneof(fc.constantFrom(...editableMappingTypes, 'Joystick'), junk),
      position: point,
      shortcut,
      resetShortcut: shortcut,
      up: shortcut,
      left: shortcut,
      down: shortcut,
      right: shortcut,
      changeRadiusShortcut: shortcut,
      enableRadiusChange: junk,
      isSyncPos: fc.oneof(fc.boolean(), junk),
      states: fc.oneof(junk, fc.array(macroState, { maxLength: 2 })),
      direction: fc.oneof(fc.constantFrom('FixedToFixed', 'FixedToMouse', 'MouseToFixed', 'MouseOffset'), junk),
      start: point,
      end: point,
      duration: junk,
      extra: junk,
    },
    { requiredKeys: [] },
  ),
);
const scene = fc.oneof(
  junk,
  fc.record(
    {
      id: fc.oneof(fc.uuid(), fc.constant(''), junk),
      name: junk,
      baseMapIds: fc.oneof(junk, fc.array(fc.oneof(fc.constantFrom('m1', 'm2'), junk), { maxLength: 3 })),
      defaultBaseMapId: fc.oneof(fc.constantFrom('m1', 'm2', 'm3'), junk),
      mappings: fc.oneof(junk, fc.array(mapping, { maxLength: 4 })),
      guideImages: junk,
      sceneExtra: junk,
    },
    { requiredKeys: [] },
  ),
);
const storedDocument = fc.oneof(
  junk,
  fc.record(
    {
      schemaVersion: junk,
      profileId: fc.oneof(fc.constantFrom('', 'p-2'), junk),
      name: junk,
      channels: fc.oneof(junk, fc.array(fc.oneof(fc.string(), junk), { maxLength: 3 })),
      globalSettings: junk,
      scenes: fc.oneof(junk, fc.array(scene, { maxLength: 3 })),
      documentExtra: junk,
    },
    { requiredKeys: [] },
  ),
);

const runs = { numRuns: 400 };
const scenesOf = (value: unknown): Record<string, unknown>[] =>
  isRecord(value) && Array.isArray(value.scenes) ? value.scenes.filter(isRecord) : [];
const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

describe('repairing random stored documents', () => {
  it('repairs a repaired document into itself', () => {
    fc.assert(
      fc.property(storedDocument, (stored) => {
        const once = normalizeDocument(stored, profile);
        expect(normalizeDocument(once, profile)).toEqual(once);
        expect(unreadableMappings(once)).toEqual([]);
      }),
      runs,
    );
  });

  it('normalises a normalised mapping into itself', () => {
    fc.assert(
      fc.property(mapping.filter(isRecord), (m) => {
        const once = normalizeMapping(m as never);
        expect(normalizeMapping(once)).toEqual(once);
      }),
      runs,
    );
  });

  it('keeps every member, scene and readable mapping, and names each one it leaves out', () => {
    fc.assert(
      fc.property(storedDocument, (stored) => {
        const repaired = normalizeDocument(stored, profile);
        if (isRecord(stored)) {
          for (const key of Object.keys(stored)) expect(repaired).toHaveProperty([key]);
          if (isRecord(stored.globalSettings)) expect(repaired.globalSettings).toEqual(stored.globalSettings);
          if (typeof stored.name === 'string') expect(repaired.name).toBe(stored.name);
          if (typeof stored.profileId === 'string' && stored.profileId !== '')
            expect(repaired.profileId).toBe(stored.profileId);
        }
        const scenes = scenesOf(stored);
        expect(repaired.scenes).toHaveLength(scenes.length);
        let dropped = 0;
        scenes.forEach((given, i) => {
          const kept = repaired.scenes[i];
          for (const key of Object.keys(given)) expect(kept).toHaveProperty([key]);
          if (typeof given.id === 'string' && given.id !== '') expect(kept.id).toBe(given.id);
          if (typeof given.name === 'string') expect(kept.name).toBe(given.name);
          expect(kept.baseMapIds).toEqual(listOf(given.baseMapIds).filter((id) => typeof id === 'string'));
          const readable = listOf(given.mappings).filter((m) => isRecord(m) && typeof m.mappingType === 'string');
          dropped += listOf(given.mappings).length - readable.length;
          expect(kept.mappings.map((m) => [m.id, m.mappingType])).toEqual(
            readable.map((m) => [(m as Record<string, unknown>).id, (m as Record<string, unknown>).mappingType]),
          );
          kept.mappings.forEach((m, j) => {
            for (const key of Object.keys(readable[j] as object)) expect(m).toHaveProperty([key]);
          });
        });
        expect(unreadableMappings(stored)).toHaveLength(dropped);
      }),
      runs,
    );
  });
});
