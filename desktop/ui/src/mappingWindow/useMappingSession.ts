// The mapping window's engine bridge, input router and HID stream link, made once for the page's life. The router's
// events go to whatever handlers `events` holds when they happen.

import { useEffect, useRef } from 'react';
import { pageHidStreamLink } from '../hid/page';
import type { RouterHandlers } from './inputRouter';
import { pageEngineBridge, pageInputRouter } from './page';

function createSession(events: { readonly current: RouterHandlers }) {
  const bridge = pageEngineBridge();
  const router = pageInputRouter(bridge, {
    onModesChange: (modes) => events.current.onModesChange?.(modes),
    onOrientationChange: (orientation) => events.current.onOrientationChange?.(orientation),
    onManualRotationChange: (rotation) => events.current.onManualRotationChange?.(rotation),
    onAimingChange: (aiming) => events.current.onAimingChange?.(aiming),
  });
  return { bridge, router, link: pageHidStreamLink() };
}

export type MappingSession = ReturnType<typeof createSession>;

export function useMappingSession(events: { readonly current: RouterHandlers }): MappingSession {
  const session = useRef<MappingSession | null>(null);
  session.current ??= createSession(events);
  return session.current;
}

/** Unmount: the router lets go of everything, the engine stops, the stream closes (after the capture has let go). */
export function useSessionEnd({ router, bridge, link }: MappingSession): void {
  useEffect(
    () => () => {
      router.dispose();
      bridge.destroy();
      link.close();
    },
    [router, bridge, link],
  );
}
