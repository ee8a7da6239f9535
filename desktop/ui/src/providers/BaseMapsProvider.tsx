// The base maps and guide images of the current identity: loaded when the session is ready (and again for another
// identity or on request), extended by uploads and by the phone's uploads through the LAN server, and shrunk by
// deletes. Every view draws its base-map pictures through `imageDataUrl`. A load's answer merges with the uploads and
// deletes that finished while it travelled.

import { createContext, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as api from '../api/commands';
import { onLanUpload } from '../api/events';
import { bootMark } from '../boot/trace';
import { useSession } from './SessionProvider';
import { useNativeLanguage } from './useNativeLanguage';
import { useListener, useMounted } from './useListener';
import { identityKey } from './profileRules';
import { inserted, removed, splitLoaded, type BaseMap, type BaseMapLists } from './baseMapRules';
import { useProvided } from './useProvided';

// Guide pictures are baked by the editor and uploaded under their own source.
export type UploadSource = 'desktop_drag' | 'desktop_file' | 'guide_generated';

export interface DeleteAnswer {
  deleted: boolean;
  referenceCount?: number;
}

export interface BaseMapsValue extends BaseMapLists {
  status: 'loading' | 'ready' | 'error';
  byId: (id: string) => BaseMap | undefined;
  reload: () => Promise<void>;
  upload: (file: File, source: UploadSource) => Promise<BaseMap>;
  ingest: (record: BaseMap) => void;
  remove: (id: string, confirm?: boolean) => Promise<DeleteAnswer>;
  imageDataUrl: (id: string, variant: 'thumbnail' | 'original', force?: boolean) => Promise<string>;
}

// The payload of the LAN upload server's events.
export interface LanUploadEvent {
  phase?: string;
  token?: string | null;
  filename?: string | null;
  basemap?: BaseMap | null;
  code?: string | null;
}

const BaseMapsContext = createContext<BaseMapsValue | null>(null);
const emptyLists: BaseMapLists = { basemaps: [], guideBasemaps: [] };

export function BaseMapsProvider({ children }: { children: ReactNode }) {
  const { status: sessionStatus, session } = useSession();
  const language = useNativeLanguage();
  const mounted = useMounted();
  const identity = identityKey(session);
  const [status, setStatus] = useState<BaseMapsValue['status']>('loading');
  const [lists, setLists] = useState<BaseMapLists>(emptyLists);
  const current = useRef(lists);
  current.current = lists;
  // The identity now signed in, for loads that finish after a sign-in or sign-out.
  const latestIdentity = useRef(identity);
  latestIdentity.current = identity;

  // The changes made while a load runs, replayed on its answer; only the newest load's answer counts.
  const journal = useRef<{ seq: number; edit: (lists: BaseMapLists) => BaseMapLists }[]>([]);
  const changeSeq = useRef(0);
  const loadSeq = useRef(0);
  const loadsRunning = useRef(0);

  const change = useCallback((edit: (lists: BaseMapLists) => BaseMapLists) => {
    changeSeq.current += 1;
    if (loadsRunning.current > 0) journal.current.push({ seq: changeSeq.current, edit });
    current.current = edit(current.current);
    setLists(current.current);
  }, []);
  const ingest = useCallback((record: BaseMap) => change((l) => inserted(l, record)), [change]);

  const reload = useCallback(async () => {
    // An answer asked for another identity than the one now signed in is dropped: the newer load follows.
    const forIdentity = latestIdentity.current;
    const ticket = ++loadSeq.current;
    const since = changeSeq.current;
    const stale = () => !mounted.current || forIdentity !== latestIdentity.current || ticket !== loadSeq.current;
    loadsRunning.current += 1;
    try {
      const [all, guides] = await Promise.all([
        api.basemapsList(language.current, false),
        api.basemapsList(language.current, false, 'guide_generated'),
      ]);
      if (stale()) return;
      const answered = splitLoaded((all as BaseMap[] | null) ?? [], (guides as BaseMap[] | null) ?? []);
      const loaded = journal.current.filter((entry) => entry.seq > since).reduce((l, entry) => entry.edit(l), answered);
      bootMark('basemaps:loaded', { count: loaded.basemaps.length, guides: loaded.guideBasemaps.length });
      current.current = loaded;
      setLists(loaded);
      setStatus('ready');
    } catch {
      if (!stale()) setStatus('error');
    } finally {
      loadsRunning.current -= 1;
      if (loadsRunning.current === 0) journal.current = [];
    }
  }, [language, mounted]);

  useEffect(() => {
    if (sessionStatus !== 'ready') return;
    void reload();
  }, [sessionStatus, identity, reload]);

  useListener(onLanUpload, (payload) => {
    const event = payload as LanUploadEvent | null;
    if (event?.phase === 'done' && event.basemap) ingest(event.basemap);
  });

  const value = useMemo<BaseMapsValue>(
    () => ({
      status,
      ...lists,
      byId: (id) => lists.basemaps.find((m) => m.id === id) ?? lists.guideBasemaps.find((m) => m.id === id),
      reload,
      upload: async (file, source) => {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const record = (await api.basemapUpload(bytes, file.name, source, language.current)) as BaseMap;
        ingest(record);
        return record;
      },
      ingest,
      remove: async (id, confirm = false) => {
        const answer = (await api.basemapDelete(id, language.current, confirm)) as DeleteAnswer;
        if (answer?.deleted === true) change((l) => removed(l, id));
        return answer;
      },
      imageDataUrl: async (id, variant, force = false) => {
        const image = (await api.basemapCachedImage(id, variant, language.current, force)) as {
          dataUrl?: string;
        } | null;
        return image?.dataUrl ?? '';
      },
    }),
    [status, lists, reload, ingest, change, language],
  );

  return <BaseMapsContext.Provider value={value}>{children}</BaseMapsContext.Provider>;
}

export function useBaseMaps(): BaseMapsValue {
  return useProvided(BaseMapsContext, 'useBaseMaps must be used within a BaseMapsProvider');
}
