// The profile library of the current identity for the whole main page: the list of summaries, the active profile
// (remembered per identity), and the profile commands, each of which updates the list only after it succeeded.
// A list load merges with the actions that finished while it ran, and a failed load is tried again until the cloud
// answers.

import { createContext, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as api from '../api/commands';
import { bootMark } from '../boot/trace';
import { activeProfileKey, storageGet, storageRemove, storageSet } from '../common/storage';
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
  withFresher,
  withFront,
  without,
  withReplaced,
  type ProfileDetail,
  type ProfileDocument,
  type ProfileSummary,
} from './profileRules';
import { useProvided } from './useProvided';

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

type ListChange = (list: ProfileSummary[]) => ProfileSummary[];

/** How long a failed list load waits before the next try: doubling from 2 s up to 30 s. */
export const listRetryDelayMs = (failures: number) => Math.min(30000, 2000 * 2 ** Math.max(0, failures - 1));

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
  // The list changes of the actions that finished, numbered, so a load's answer can replay those that finished
  // after it was sent; only the newest load's answer counts.
  const journal = useRef<{ seq: number; change: ListChange }[]>([]);
  const actionSeq = useRef(0);
  const loadSeq = useRef(0);
  const loadsRunning = useRef(0);
  const [failures, setFailures] = useState(0);
  // Saves on their way, per profile: a read of that profile waits for them, so it shows what the save left.
  const saving = useRef(new Map<string, Promise<unknown>>());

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
    const ticket = ++loadSeq.current;
    const since = actionSeq.current;
    const stale = () => !mounted.current || forIdentity !== latest.current.identity || ticket !== loadSeq.current;
    loadsRunning.current += 1;
    try {
      const loaded = ((await api.profilesList(language.current)) as ProfileSummary[] | null) ?? [];
      if (stale()) return;
      // What finished while the list travelled may be missing from it: each change is replayed on it.
      const list = journal.current.filter((entry) => entry.seq > since).reduce((l, entry) => entry.change(l), loaded);
      bootMark('profiles:loaded', { count: list.length });
      setProfiles(list);
      latest.current.profiles = list;
      const stored = storageGet(activeProfileKey(forIdentity));
      setActiveProfileId(chooseActiveProfile(list, latest.current.activeProfileId, stored));
      setStatus('ready');
      setFailures(0);
    } catch {
      if (stale()) return;
      setStatus('error');
      setFailures((n) => n + 1);
    } finally {
      loadsRunning.current -= 1;
      if (loadsRunning.current === 0) journal.current = [];
    }
  }, [language, mounted, setActiveProfileId]);

  useEffect(() => {
    if (sessionStatus !== 'ready') return;
    setStatus('loading');
    void reload();
  }, [sessionStatus, identity, reload]);

  // A failed load is tried again, less and less often, until the cloud answers.
  useEffect(() => {
    if (status !== 'error' || failures === 0) return;
    const timer = setTimeout(() => void reload(), listRetryDelayMs(failures));
    return () => clearTimeout(timer);
  }, [status, failures, reload]);

  const value = useMemo<ProfilesValue>(() => {
    const lang = () => language.current;
    const update = (change: ListChange) => {
      actionSeq.current += 1;
      if (loadsRunning.current > 0) journal.current.push({ seq: actionSeq.current, change });
      const next = change(latest.current.profiles);
      if (next === latest.current.profiles) return;
      latest.current.profiles = next;
      setProfiles(next);
    };
    // A new profile goes to the front of the list and becomes the active one.
    const added = async (request: Promise<unknown>) => {
      const detail = (await request) as ProfileDetail;
      update((list) => withFront(list, summaryOf(detail)));
      setActiveProfileId(detail.id);
      return detail;
    };
    const save = async (id: string, baseVersion: number, config: ProfileDocument) => {
      const request = api.profileSave(id, baseVersion, config, lang());
      const settled = request.catch(() => undefined);
      saving.current.set(id, settled);
      void settled.then(() => saving.current.get(id) === settled && saving.current.delete(id));
      const detail = (await request) as ProfileDetail;
      update((list) => withReplaced(list, summaryOf(detail)));
      return detail;
    };
    const getDetail = async (id: string) => {
      await saving.current.get(id);
      const detail = (await api.profileGet(id, lang())) as ProfileDetail;
      // A read is the cloud's latest word on the profile, unless a newer version is listed already.
      if (detail && typeof detail === 'object') update((list) => withFresher(list, summaryOf(detail)));
      return detail;
    };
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
  return useProvided(ProfilesContext, 'useProfiles must be used within a ProfilesProvider');
}
