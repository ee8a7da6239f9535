// The HID stream of the message's endpoint: the router writes to it once it is open; true from then on.

import { useEffect, useState } from 'react';
import type { MappingConfigMessage } from '../editorLink/message';
import type { MappingSession } from './useMappingSession';

export function useHidStream(message: MappingConfigMessage | null, { router, link }: MappingSession): boolean {
  const [streamReady, setStreamReady] = useState(false);
  const hasMessage = message !== null;
  const streamUrl = message?.hidStream?.url ?? null;
  const streamToken = message?.hidStream?.token ?? null;
  useEffect(() => {
    if (!hasMessage) return;
    let current = true;
    router.setHidStream(null);
    setStreamReady(false);
    link.follow(streamUrl && streamToken ? { url: streamUrl, token: streamToken } : null);
    void link.whenReady().then(() => {
      if (!current) return;
      router.setHidStream(link.handle());
      setStreamReady(true);
    });
    return () => {
      current = false;
    };
  }, [hasMessage, streamUrl, streamToken, router, link]);
  return streamReady;
}
