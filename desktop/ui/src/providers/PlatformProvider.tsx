// What the platform offers the page. When the command fails the page assumes the main target, so the title bar
// still draws its own window buttons.

import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { platformCapabilities } from '../api/commands';
import { bootMark } from '../boot/trace';
import { useMounted } from './useListener';

export interface PlatformCapabilities {
  platform: string;
  arch: string;
  needsDriverActivation: boolean;
  hasNativeTrafficLights: boolean;
  windowControls: string;
  hasTray: boolean;
  supportsGlobalHotkeys: boolean;
  // The system the program runs on, where it differs from `platform` ("linux"); absent on Windows.
  hostOs?: string;
}

export const fallbackCapabilities: PlatformCapabilities = {
  platform: 'windows',
  arch: 'x86_64',
  needsDriverActivation: true,
  hasNativeTrafficLights: false,
  windowControls: 'custom',
  hasTray: true,
  supportsGlobalHotkeys: true,
};

const PlatformContext = createContext<PlatformCapabilities | null>(null);

export function PlatformProvider({ children }: { children: ReactNode }) {
  const [caps, setCaps] = useState<PlatformCapabilities | null>(null);
  const mounted = useMounted();
  useEffect(() => {
    platformCapabilities().then(
      (answer) => {
        if (!mounted.current) return;
        bootMark('platform:caps');
        setCaps(answer as PlatformCapabilities);
      },
      () => mounted.current && setCaps(fallbackCapabilities),
    );
  }, [mounted]);
  return <PlatformContext.Provider value={caps}>{children}</PlatformContext.Provider>;
}

export const usePlatform = () => useContext(PlatformContext);
