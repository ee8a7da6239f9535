// Whether a phone App is linked right now and which phone is trusted, for the editor's pairing button. Every
// failure reads as not linked and no trusted phone.

import { useCallback, useEffect, useState } from 'react';
import { cursorLinkStatus, cursorLinkTrusted } from '../../api/commands';
import type { TrustedPhone } from '../../api/companionLink';
import { onCursorLink } from '../../api/events';
import { useListener, useMounted } from '../../providers/useListener';

export function useCompanionLink() {
  const mounted = useMounted();
  const [linked, setLinked] = useState(false);
  const [trusted, setTrusted] = useState<TrustedPhone | null>(null);

  const readTrusted = useCallback(() => {
    cursorLinkTrusted().then(
      (phone) => mounted.current && setTrusted(phone ?? null),
      () => {},
    );
  }, [mounted]);

  useEffect(() => {
    readTrusted();
    cursorLinkStatus().then(
      (status) => mounted.current && setLinked(status?.phase === 'connected'),
      () => {},
    );
  }, [readTrusted, mounted]);

  useListener(onCursorLink, (status) => {
    setLinked(status?.phase === 'connected');
    readTrusted();
  });

  return { linked, trusted };
}
