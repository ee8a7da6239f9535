// Whether a phone App is linked right now and which phone is trusted, for the editor's pairing button. Every
// failure reads as not linked and no trusted phone.

import { useCallback, useEffect, useState } from 'react';
import type { TrustedPhone } from '../../api/companionLink';
import { onCursorLink } from '../../api/events';
import { useListener, useMounted } from '../../providers/useListener';
import { readStatus, readTrusted } from '../../pairing/linkReads';

export function useCompanionLink() {
  const mounted = useMounted();
  const [linked, setLinked] = useState(false);
  const [trusted, setTrusted] = useState<TrustedPhone | null>(null);

  const refreshTrusted = useCallback(() => {
    void readTrusted().then((phone) => mounted.current && setTrusted(phone));
  }, [mounted]);

  useEffect(() => {
    refreshTrusted();
    void readStatus().then((status) => mounted.current && setLinked(status?.phase === 'connected'));
  }, [refreshTrusted, mounted]);

  useListener(onCursorLink, (status) => {
    setLinked(status?.phase === 'connected');
    refreshTrusted();
  });

  return { linked, trusted };
}
