// The main window's states under its session and update check, nested as the window holds them; the editor's tests
// render inside the same nesting.

import type { ReactNode } from 'react';
import { BaseMapsProvider } from './BaseMapsProvider';
import { DeviceProvider } from './DeviceProvider';
import { NavigationProvider } from './NavigationProvider';
import { ProfilesProvider } from './ProfilesProvider';
import { SceneUploadsProvider } from './SceneUploadsProvider';
import { VerificationProvider } from './VerificationProvider';

export function MainStates({ children }: { children: ReactNode }) {
  return (
    <ProfilesProvider>
      <BaseMapsProvider>
        <DeviceProvider>
          <VerificationProvider>
            <SceneUploadsProvider>
              <NavigationProvider>{children}</NavigationProvider>
            </SceneUploadsProvider>
          </VerificationProvider>
        </DeviceProvider>
      </BaseMapsProvider>
    </ProfilesProvider>
  );
}
