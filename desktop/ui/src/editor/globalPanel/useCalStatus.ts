// The calibration store of a profile, read again whenever the profile or the refresh counter changes (a finished
// calibration run makes the editor count up) and whenever the caller asks.

import { useCallback, useEffect, useRef, useState } from 'react';
import { calStatusOf, noCalibration, readCalibrationStore, type CalibrationStore, type CalStatus } from './calStatus';

export interface CalibrationStoreState extends CalibrationStore {
  /** False until the first read has answered. */
  loaded: boolean;
  reload: () => void;
  /** Shows a selection the store just answered with. */
  setSelection: (selection: CalibrationStore['selection']) => void;
}

export function useCalibrationStore(
  profileId: string | null | undefined,
  refreshCounter: number,
): CalibrationStoreState {
  const [store, setStore] = useState<CalibrationStore>(noCalibration);
  const [loaded, setLoaded] = useState(false);
  const [reloads, setReloads] = useState(0);
  // Only the latest read may land: a slower answer for an earlier profile is dropped.
  const latest = useRef(0);

  useEffect(() => {
    const read = ++latest.current;
    void readCalibrationStore(profileId).then((next) => {
      if (read !== latest.current) return;
      setStore(next);
      setLoaded(true);
    });
  }, [profileId, refreshCounter, reloads]);

  const reload = useCallback(() => setReloads((n) => n + 1), []);
  const setSelection = useCallback((selection: CalibrationStore['selection']) => {
    latest.current += 1;
    setStore((old) => ({ ...old, selection }));
  }, []);
  return { ...store, loaded, reload, setSelection };
}

/** The calibration status, and whether the store has answered yet (until then "none" only means "not read"). */
export function useCalStatusRead(
  profileId: string | null | undefined,
  refreshCounter: number,
): { status: CalStatus; loaded: boolean } {
  const { records, selection, loaded } = useCalibrationStore(profileId, refreshCounter);
  return { status: calStatusOf({ records, selection }), loaded };
}

export function useCalStatus(profileId: string | null | undefined, refreshCounter: number): CalStatus {
  return useCalStatusRead(profileId, refreshCounter).status;
}
