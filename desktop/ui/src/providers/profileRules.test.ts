import { describe, expect, it } from 'vitest';
import { normalizeGlobalSettings } from '../profileModel/globalSettings';
import {
  baseVersionOf,
  chooseActiveProfile,
  documentForSceneEdit,
  documentOf,
  identityKey,
  matchesSearch,
  newProfileDocument,
  type ProfileDetail,
  type ProfileSummary,
} from './profileRules';
import { signedOut } from './SessionProvider';

const profile = (id: string, updatedAt?: string): ProfileSummary => ({ id, name: id, channels: [], updatedAt });

describe('identityKey', () => {
  it.each([
    [signedOut, 'none:'],
    [{ ...signedOut, identityType: 'anonymous' as const, subjectId: 'anon-1' }, 'anonymous:anon-1'],
    [
      { ...signedOut, identityType: 'user' as const, subjectId: 's', user: { id: 'u-7', username: 'a', email: 'e' } },
      'user:u-7',
    ],
  ])('%j → %s', (session, key) => expect(identityKey(session)).toBe(key));
});

describe('chooseActiveProfile', () => {
  const list = [
    profile('a', '2026-01-01T00:00:00Z'),
    profile('b', '2026-03-01T00:00:00Z'),
    profile('c', 'soon'),
    profile('d', '2026-03-01T00:00:00Z'),
  ];
  it.each([
    ['the current one when listed', 'c', 'a', 'c'],
    ['the stored one when the current one is gone', 'gone', 'a', 'a'],
    ['the most recently updated when neither is listed, the earlier of equal times', 'gone', 'also-gone', 'b'],
    ['the most recently updated without any', null, null, 'b'],
  ])('%s', (_, current, stored, chosen) => expect(chooseActiveProfile(list, current, stored)).toBe(chosen));

  it('is none for an empty list, and an unparsable time counts as the oldest', () => {
    expect(chooseActiveProfile([], 'a', 'a')).toBeNull();
    expect(chooseActiveProfile([profile('x', 'never'), profile('y', '1999-01-01T00:00:00Z')], null, null)).toBe('y');
  });
});

describe('documentOf and baseVersionOf', () => {
  it('gives a profile without a document one with no scenes, its schema version, at base version 1', () => {
    const bare: ProfileDetail = {
      id: 'p',
      name: 'Old',
      channels: ['mouse'],
      configSchemaVersion: '',
      configData: null,
    };
    expect(documentOf(bare)).toEqual({ schemaVersion: '1.0', name: 'Old', channels: ['mouse'], scenes: [] });
    expect(baseVersionOf(bare)).toBe(1);
    expect(documentOf({ ...bare, configSchemaVersion: '1.2' }).schemaVersion).toBe('1.2');
    expect(baseVersionOf({ ...bare, currentVersion: 4 })).toBe(4);
  });

  it('keeps a stored document as it is', () => {
    const doc = { schemaVersion: '1.0', name: 'N', channels: [], scenes: [], extra: { kept: true } };
    expect(documentOf({ id: 'p', name: 'N', channels: [], configData: doc })).toBe(doc);
  });
});

describe('documentForSceneEdit', () => {
  it('keeps a stored document exactly, older mappings and unknown members too', () => {
    const doc = {
      schemaVersion: '1.0',
      name: 'T',
      channels: [],
      scenes: [
        { id: 's', name: 'Main', baseMapIds: [], defaultBaseMapId: null, mappings: [{ type: 'tap', key: 'KeyF' }] },
      ],
      globalSettings: { x: 1 },
    };
    expect(documentForSceneEdit({ id: 'p', name: 'T', channels: [], configData: doc })).toBe(doc);
  });

  it('names the profile in the least document of a profile without one', () => {
    expect(
      documentForSceneEdit({ id: 'p', name: 'T', channels: ['pad'], configSchemaVersion: '1.1', configData: null }),
    ).toEqual({
      schemaVersion: '1.1',
      name: 'T',
      channels: ['pad'],
      scenes: [],
      profileId: 'p',
    });
  });
});

describe('newProfileDocument', () => {
  it.each([
    [[], null],
    [['m1', 'm2'], 'm1'],
  ])('with base maps %j the default is %s', (ids, defaultId) => {
    expect(newProfileDocument('  Tank  ', ['pad', 'keyboard'], ids, 'scene-1')).toEqual({
      schemaVersion: '1.0',
      name: 'Tank',
      channels: ['pad', 'keyboard'],
      scenes: [{ id: 'scene-1', name: 'Default', baseMapIds: ids, defaultBaseMapId: defaultId, mappings: [] }],
    });
  });

  // The default orientation is a landscape one: a portrait screenshot starts its profile in portrait, so the
  // mapping window draws it and the keys land where they were placed; any other keeps the default.
  it.each([
    [{ width: 1080, height: 2400 }, 'portrait'],
    [{ width: 1200, height: 1200 }, 'portrait'],
    [{ width: 2400, height: 1080 }, undefined],
    [null, undefined],
    [{ width: 0, height: 0 }, undefined],
  ])('a first base map of %j starts the profile in %s', (size, orientation) => {
    const document = newProfileDocument('Tank', ['pad'], ['m1'], 'scene-1', size);
    const settings = document.globalSettings as Record<string, unknown> | undefined;
    expect(settings?.screenOrientation).toBe(orientation);
    if (settings) expect(normalizeGlobalSettings(settings)).toEqual(settings);
  });
});

describe('matchesSearch', () => {
  it.each([
    ['MOBA — Tank', '  tank ', true],
    ['MOBA — Tank', '', true],
    ['FPS', 'moba', false],
  ])('%s by %j: %s', (name, search, kept) => expect(matchesSearch({ id: 'p', name, channels: [] }, search)).toBe(kept));
});
