// The finger trail mode, following its stored key when any window changes it.

import { useEffect, useState } from 'react';
import { readFingerTrailMode, storageKeys, type FingerTrailMode } from '../common/storage';

export function useFingerTrailMode(): FingerTrailMode {
  const [trailMode, setTrailMode] = useState<FingerTrailMode>(readFingerTrailMode);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === storageKeys.fingerTrailMode) setTrailMode(readFingerTrailMode());
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  return trailMode;
}
