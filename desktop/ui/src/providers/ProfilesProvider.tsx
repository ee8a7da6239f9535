// The profile library of the current identity for the whole main page: the list of summaries, the active profile
// (remembered per identity), and the profile commands, each of which updates the list only after it succeeded.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as api from '../api/commands';
import { bootMark } from '../boot/trace';
import { activeProfileKey, storageGet, storageRemove, storageSet } from '../shell/storage';
import { useSession } from './SessionProvider';
import { useNativeLanguage } from './useNativeLanguage';
import { useMounted } from './useListener';
import {
  baseVersionOf,
  chooseActiveProfile,
  documentOf,
  identityKey,
  mostRecentlyUpdated,
  summaryOf,
  withFront,
  without,
  withReplaced,
  type ProfileDetail,
  type ProfileDocument,
  type ProfileSummary,
} from './profileRules';

export type { ProfileDetail, ProfileSummary } from './profileRules';

export interface ProfilesValue {
  status: 'loading' | 'ready' | 'error';
  profiles: ProfileSummary[];
  activeProfileId: string | null;
  setActiveProfileId: (id: string | null) => void;
  reload: () => Promise<void>;
  getDetail: (id: string) => Promise<ProfileDetail>;
  create: (config: ProfileDocument) => Promise<ProfileDetail>;
  save: (id: string, baseVersion: number, config: ProfileDocument) => Promise<ProfileDetail>;
  duplicate: (id: string) => Promise<ProfileDetail>;
  importTemplate: (slug: string, name: string) => Promise<ProfileDetail>;
  remove: (id: string) => Promise<void>;
  rename: (id: string, name: string) => Promise<ProfileDetail>;
}

const ProfilesContext = createContext<ProfilesValue | null>(null);

export function ProfilesProvider({ children }: { children: ReactNode }) {
  const { status: sessionStatus, session } = useSession();
  const language = useNativeLanguage();
  const mounted = useMounted();
  const identity = identityKey(session);
  const [status, setStatus] = useState<ProfilesValue['status']>('loading');
  const [profiles, setProfiles] = useState<ProfileSummary[]>([]);
  const [activeProfileId, setActive] = useState<string | null>(null);
  // The latest values for callbacks that finish later.
  const latest = useRef({ identity, activeProfileId, profiles });
  latest.current = { identity, activeProfileId, profiles };

  const storeActive = useCallback((id: string | null) => {
    const key = activeProfileKey(latest.current.identity);
    if (id === null) storageRemove(key);
    else storageSet(key, id);
  }, []);

  const setActiveProfileId = useCallback(
    (id: string | null) => {
      latest.current.activeProfileId = id;
      setActive(id);
      storeActive(id);
    },
    [storeActive],
  );

  const reload = useCallback(async () => {
    const forIdentity = latest.current.identity;
    try {
      const list = ((await api.profilesList(language.current)) as ProfileSummary[] | null) ?? [];
      if (!mounted.current || forIdentity !== latest.current.identity) return;
      bootMark('profiles:loaded', { count: list.length });
      setProfiles(list);
      latest.current.profiles = list;
      const stored = storageGet(activeProfileKey(forIdentity));
      setActiveProfileId(chooseActiveProfile(list, latest.current.activeProfileId, stored));
      setStatus('ready');
    } catch {
      if (mounted.current) setStatus('error');
    }
  }, [language, mounted, setActiveProfileId]);

  useEffect(() => {
    if (sessionStatus !== 'ready') return;
    setStatus('loading');
    void reload();
  }, [sessionStatus, identity, reload]);

  const value = useMemo<ProfilesValue>(() => {
    const lang = () => language.current;
    const update = (change: (list: ProfileSummary[]) => ProfileSummary[]) => {
      latest.current.profiles = change(latest.current.profiles);
      setProfiles(latest.current.profiles);
    };
    // A new profile goes to the front of the list and becomes the active one.
    const added = async (request: Promise<unknown>) => {
      const detail = (await request) as ProfileDetail;
      update((list) => withFront(list, summaryOf(detail)));
      setActiveProfileId(detail.id);
      return detail;
    };
    const save = async (id: string, baseVersion: number, config: ProfileDocument) => {
      const detail = (await api.profileSave(id, baseVersion, config, lang())) as ProfileDetail;
      update((list) => withReplaced(list, summaryOf(detail)));
      return detail;
    };
    const getDetail = async (id: string) => (await api.profileGet(id, lang())) as ProfileDetail;
    return {
      status,
      profiles,
      activeProfileId,
      setActiveProfileId,
      reload,
      getDetail,
      create: (config) => added(api.profileCreate(config, lang())),
      save,
      duplicate: (id) => added(api.profileDuplicate(id, lang())),
      importTemplate: (slug, name) => added(api.profileTemplateImport(slug, name, lang())),
      remove: async (id) => {
        await api.profileDelete(id, lang());
        update((list) => without(list, id));
        if (latest.current.activeProfileId === id) setActiveProfileId(mostRecentlyUpdated(latest.current.profiles));
      },
      rename: async (id, name) => {
        const detail = await getDetail(id);
        return save(id, baseVersionOf(detail), { ...documentOf(detail), name });
      },
    };
  }, [status, profiles, activeProfileId, setActiveProfileId, reload, language]);

  return <ProfilesContext.Provider value={value}>{children}</ProfilesContext.Provider>;
}

export function useProfiles(): ProfilesValue {
  const value = useContext(ProfilesContext);
  if (!value) throw new Error('useProfiles must be used within a ProfilesProvider');
  return value;
}
