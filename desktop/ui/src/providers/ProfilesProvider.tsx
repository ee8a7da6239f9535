// The profile library of the signed-in identity. The library views come later; until then the provider offers an
// empty list so that everything above it can render.

import { createContext, useContext, type ReactNode } from 'react';

export interface ProfilesValue {
  profiles: readonly unknown[];
  loading: boolean;
}

const empty: ProfilesValue = { profiles: [], loading: false };
const ProfilesContext = createContext<ProfilesValue>(empty);

export const ProfilesProvider = ({ children }: { children: ReactNode }) => (
  <ProfilesContext.Provider value={empty}>{children}</ProfilesContext.Provider>
);

export const useProfiles = () => useContext(ProfilesContext);
