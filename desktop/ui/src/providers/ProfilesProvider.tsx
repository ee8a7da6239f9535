// The profile library of the signed-in identity. The library views fill this provider in; until then it offers an
// empty, ready list so that everything above it can render, and its actions reject as not built yet.

import { createContext, useContext, type ReactNode } from 'react';

export interface ProfileSummary {
  id: string;
  name: string;
  channels?: string[];
  updatedAt?: string | null;
  currentVersion?: number | null;
  currentVersionId?: string | null;
  [member: string]: unknown;
}

export interface ProfileDetail extends ProfileSummary {
  configSchemaVersion?: string | null;
  configData?: { scenes?: Array<{ defaultBaseMapId?: string | null; baseMapIds?: string[] }> } & Record<string, unknown>;
}

export interface ProfilesValue {
  status: 'loading' | 'ready' | 'error';
  profiles: readonly ProfileSummary[];
  activeProfileId: string | null;
  setActiveProfileId: (id: string | null) => void;
  reload: () => Promise<void>;
  getDetail: (id: string) => Promise<ProfileDetail>;
  create: (config: object) => Promise<ProfileDetail>;
  save: (id: string, baseVersion: unknown, config: object) => Promise<ProfileDetail>;
  duplicate: (id: string) => Promise<ProfileDetail>;
  importTemplate: (slug: string, name: string) => Promise<ProfileDetail>;
  remove: (id: string) => Promise<unknown>;
  rename: (id: string, name: string) => Promise<ProfileDetail>;
}

const notBuilt = () => Promise.reject('not_implemented');
const empty: ProfilesValue = {
  status: 'ready',
  profiles: [],
  activeProfileId: null,
  setActiveProfileId: () => {},
  reload: () => Promise.resolve(),
  getDetail: notBuilt,
  create: notBuilt,
  save: notBuilt,
  duplicate: notBuilt,
  importTemplate: notBuilt,
  remove: notBuilt,
  rename: notBuilt,
};
const ProfilesContext = createContext<ProfilesValue | null>(null);

export const ProfilesProvider = ({ children }: { children: ReactNode }) => (
  <ProfilesContext.Provider value={empty}>{children}</ProfilesContext.Provider>
);

export function useProfiles(): ProfilesValue {
  const value = useContext(ProfilesContext);
  if (!value) throw new Error('useProfiles must be used within a ProfilesProvider');
  return value;
}
