// The phone's calibration as the editor shows it: which calibrations are stored, which one the profile uses, and
// the status drawn from the two. The store may fail; a failed list counts as nothing stored and a failed selection
// read as no selection.

import * as api from '../../api/commands';
import type { ProfileCalibrationSelection } from '../../api/companionLink';
import { isRecord } from '../../common/records';

/** Stored calibration records by device key, in the store's order. */
export type CalibrationRecords = Record<string, Record<string, unknown>>;

export interface CalStatus {
  /** "selected": the profile's device is stored; "suggested": calibrations exist but none is chosen. */
  state: 'none' | 'selected' | 'suggested';
  deviceName: string | null;
}

export interface CalibrationStore {
  records: CalibrationRecords;
  selection: ProfileCalibrationSelection | null;
}

export const noCalibration: CalibrationStore = { records: {}, selection: null };

export function readRecords(value: unknown): CalibrationRecords {
  if (!isRecord(value)) return {};
  return Object.fromEntries(Object.entries(value).filter(([, record]) => isRecord(record))) as CalibrationRecords;
}

export function readSelection(value: unknown): ProfileCalibrationSelection | null {
  return isRecord(value) ? (value as ProfileCalibrationSelection) : null;
}

/** The name a stored calibration is shown by. */
export function calibrationName(records: CalibrationRecords, key: string): string {
  const name = records[key]?.displayName;
  return typeof name === 'string' && name !== '' ? name : key;
}

/** The profile's selected device key when that calibration is still stored. */
export function storedSelection({ records, selection }: CalibrationStore): string | null {
  const key = selection?.selectedDeviceKey;
  return typeof key === 'string' && Object.hasOwn(records, key) ? key : null;
}

export function calStatusOf(store: CalibrationStore): CalStatus {
  if (Object.keys(store.records).length === 0) return { state: 'none', deviceName: null };
  const key = storedSelection(store);
  return key === null
    ? { state: 'suggested', deviceName: null }
    : { state: 'selected', deviceName: calibrationName(store.records, key) };
}

/** The key the calibration choice shows: the one being chosen, else the profile's stored one, else the first. */
export function shownCalibration(store: CalibrationStore, choosing: string | null): string | null {
  return choosing ?? storedSelection(store) ?? Object.keys(store.records)[0] ?? null;
}

export async function readCalibrationStore(profileId: string | null | undefined): Promise<CalibrationStore> {
  const [records, selection] = await Promise.all([
    api.calibrationList().then(readRecords, () => ({})),
    profileId ? api.profileCalibrationGet(profileId).then(readSelection, () => null) : Promise.resolve(null),
  ]);
  return { records, selection };
}
