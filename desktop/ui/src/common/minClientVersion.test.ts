import { describe, expect, it, vi } from 'vitest';

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn((..._args: unknown[]) => Promise.resolve(null)) }));
vi.mock('../bridge', () => ({ invoke, listen: vi.fn() }));

import { profileCreate, profileSave } from '../api/commands';
import { createI18n } from '../boot/i18n';
import { errorCode, errorText } from './errorText';
import { minClientVersion, pathExists } from './minClientVersion';

const scene = (...mappingTypes: unknown[]) => ({
  id: 's',
  mappings: mappingTypes.map((mappingType) => ({ mappingType })),
});

describe('minimum client version of a configuration', () => {
  it('starts from the base version, with or without scenes', () => {
    expect(minClientVersion({})).toBe('0.10.1101');
    expect(minClientVersion({ scenes: [] })).toBe('0.10.1101');
    expect(minClientVersion({ scenes: [scene('Tap', 'Dpad'), { guideImages: ['g'], mappings: [] }] })).toBe(
      '0.10.1101',
    );
  });

  it('looks mapping types up whatever their case and skips entries that are not objects', () => {
    expect(minClientVersion({ scenes: [scene('tap', 'RIGHTBUTTONMOVE', 'mobaCancel')] })).toBe('0.10.1101');
    expect(minClientVersion({ scenes: [{ mappings: [null, 3, 'Tap', ['x']] }] })).toBe('0.10.1101');
  });

  it.each([
    ['Teleport', 'Unknown mappingType: Teleport'],
    [undefined, 'Unknown mappingType: undefined'],
    [7, 'Unknown mappingType: 7'],
    ['toString', 'Unknown mappingType: toString'],
  ])('refuses the type %j', (type, message) =>
    expect(() => minClientVersion({ scenes: [scene('Tap', type)] })).toThrow(message),
  );

  it('sends the version with the configuration', async () => {
    invoke.mockClear();
    await profileCreate({ scenes: [scene('Tap')] }, 'en-US');
    expect(invoke).toHaveBeenCalledWith('profile_create', {
      args: { config: { scenes: [scene('Tap')], minClientVersion: '0.10.1101' }, language: 'en-US' },
    });
  });

  it('sends nothing when a type is unknown', async () => {
    invoke.mockClear();
    await expect(profileCreate({ scenes: [scene('Nope')] }, 'en-US')).rejects.toThrow('Unknown mappingType: Nope');
    await expect(profileSave('p', 'v1', { scenes: [scene('Nope')] }, 'zh-CN')).rejects.toThrow('Unknown mappingType');
    expect(invoke).not.toHaveBeenCalled();
  });

  it('fails with a code of its own, which the views show with its text', async () => {
    const failure = await profileSave(
      'p',
      'v1',
      { scenes: [{ mappings: [{ type: 'tap', key: 'KeyF' }] }] },
      'en-US',
    ).catch((e) => e);
    expect(errorCode(failure)).toBe('unknown_mapping_type');
    const i18n = createI18n();
    await i18n.changeLanguage('en');
    expect(errorText(i18n, failure)).toMatch(/^This profile holds a mapping of a type .*\(unknown_mapping_type\)/);
  });
});

describe('feature rule paths', () => {
  const value = { guideImages: [{ id: 'a' }], list: [{}, { deep: { x: 1 } }], empty: [] };
  it.each([
    ['guideImages.0', true],
    ['guideImages.1', false],
    ['list.*.deep.x', true],
    ['list.*.deep.y', false],
    ['empty.*', false],
    ['guideImages.*', true],
    ['missing', false],
    ['guideImages.0.id.more', false],
    ['', true],
  ])('%j exists: %s', (path, exists) => expect(pathExists(value, path === '' ? [] : path.split('.'))).toBe(exists));
});
