import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', () => import('../../testing/fakeBridge'));

import { commands, resetBridge } from '../../testing/fakeBridge';
import {
  calStatusOf,
  readCalibrationStore,
  shownCalibration,
  type CalibrationRecords,
  type CalibrationStore,
  type CalStatus,
} from './calStatus';

const records: CalibrationRecords = { 'dev-a': { displayName: 'Pixel 7' }, 'dev-b': { displayName: '' }, 'dev-c': {} };
const store = (selectedDeviceKey?: string | null, stored: CalibrationRecords = records): CalibrationStore => ({
  records: stored,
  selection: selectedDeviceKey === undefined ? null : { selectedDeviceKey },
});

describe('the calibration status', () => {
  it.each<[string, CalibrationStore, CalStatus]>([
    ['nothing stored', store(undefined, {}), { state: 'none', deviceName: null }],
    ['nothing stored, though the profile names a device', store('dev-a', {}), { state: 'none', deviceName: null }],
    ['stored, no selection', store(), { state: 'suggested', deviceName: null }],
    ['stored, selection names no device', store(null), { state: 'suggested', deviceName: null }],
    ['stored, the selected device was removed', store('dev-gone'), { state: 'suggested', deviceName: null }],
    ['the selected device, by its display name', store('dev-a'), { state: 'selected', deviceName: 'Pixel 7' }],
    ['an empty display name falls back to the key', store('dev-b'), { state: 'selected', deviceName: 'dev-b' }],
    ['no display name: the key', store('dev-c'), { state: 'selected', deviceName: 'dev-c' }],
  ])('%s', (_, given, status) => expect(calStatusOf(given)).toEqual(status));
});

describe('the calibration the choice shows', () => {
  it.each<[string, CalibrationStore, string | null, string | null]>([
    ['the key being chosen first', store('dev-a'), 'dev-c', 'dev-c'],
    ["else the profile's stored selection", store('dev-b'), null, 'dev-b'],
    ['else the first stored key', store('dev-gone'), null, 'dev-a'],
    ['the first stored key without a selection', store(), null, 'dev-a'],
    ['nothing when nothing is stored', store(undefined, {}), null, null],
  ])('%s', (_, given, choosing, shown) => expect(shownCalibration(given, choosing)).toBe(shown));
});

describe('reading the calibration store', () => {
  afterEach(resetBridge);

  it('takes the records and the profile selection', async () => {
    commands.set('calibration_list', () => ({ ...records, broken: 7 }));
    commands.set('profile_calibration_get', ({ profileId }) => ({ selectedDeviceKey: `for-${profileId}` }));
    expect(await readCalibrationStore('p1')).toEqual({ records, selection: { selectedDeviceKey: 'for-p1' } });
  });

  const fails = (): unknown => Promise.reject({ code: 'io' });
  it.each<[string, () => unknown, () => unknown, CalibrationRecords]>([
    ['both fail', fails, fails, {}],
    ['the list is no object', () => [1, 2], () => null, {}],
  ])('counts failures as nothing stored and no selection: %s', async (_, list, selection, expected) => {
    commands.set('calibration_list', list);
    commands.set('profile_calibration_get', selection);
    expect(await readCalibrationStore('p1')).toEqual({ records: expected, selection: null });
  });

  it('asks for no selection without a profile', async () => {
    commands.set('calibration_list', () => records);
    const asked = vi.fn(() => ({ selectedDeviceKey: 'dev-a' }));
    commands.set('profile_calibration_get', asked);
    expect(await readCalibrationStore(null)).toEqual({ records, selection: null });
    expect(asked).not.toHaveBeenCalled();
  });
});
