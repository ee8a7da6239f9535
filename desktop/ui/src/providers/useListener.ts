// Registers a native event listener for the life of a component; a registration that completes after the
// component has gone is released at once.

import { useEffect, useRef } from 'react';
import type { UnlistenFn } from '../bridge';
import { logFailure } from '../common/failures';

export function useListener<T>(
  subscribe: (handler: (payload: T) => void) => Promise<UnlistenFn>,
  handler: (payload: T) => void,
) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: UnlistenFn | null = null;
    let gone = false;
    subscribe((payload) => {
      if (!gone) latest.current(payload);
    }).then((fn) => (gone ? fn() : (unlisten = fn)), logFailure('[events] listening'));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [subscribe]);
}

// True while the component is mounted; answers that arrive later are dropped.
export function useMounted(): { readonly current: boolean } {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
