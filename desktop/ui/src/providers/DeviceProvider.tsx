// The native device snapshot: read once at mount, then replaced by every "tovix://device" event (the native
// monitor emits one whenever the snapshot changes, so the page never polls).

import { createContext, useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { deviceSnapshot } from '../api/commands';
import { onDevice } from '../api/events';
import { useListener, useMounted } from './useListener';
import { emptySnapshot, type DeviceSnapshot } from './deviceStatus';
import { useProvided } from './useProvided';

interface DeviceValue {
  snapshot: DeviceSnapshot;
  refresh: () => Promise<void>;
}

const DeviceContext = createContext<DeviceValue | null>(null);

export function DeviceProvider({ children }: { children: ReactNode }) {
  const [snapshot, setSnapshot] = useState<DeviceSnapshot>(emptySnapshot);
  const mounted = useMounted();
  const refresh = useCallback(async () => {
    try {
      const answer = (await deviceSnapshot()) as DeviceSnapshot;
      if (mounted.current && answer) setSnapshot(answer);
    } catch {
      // The last snapshot stays.
    }
  }, [mounted]);
  useEffect(() => void refresh(), [refresh]);
  useListener(onDevice, (payload) => payload && setSnapshot(payload as DeviceSnapshot));
  const value = useMemo(() => ({ snapshot, refresh }), [snapshot, refresh]);
  return <DeviceContext.Provider value={value}>{children}</DeviceContext.Provider>;
}

export function useDevice(): DeviceValue {
  return useProvided(DeviceContext, 'useDevice must be used within a DeviceProvider');
}
