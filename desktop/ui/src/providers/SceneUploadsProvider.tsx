// Base-map uploads started in the editor for a scene of a profile, kept for the whole main page: an upload may end
// after the user left the editor. What it brings reaches the profile's scene all the same: the editor open on that
// profile takes it into its document; with none open it is saved into the profile; when its scene is gone by then
// it is left out, and the user is told which of these happened once the editor is no longer there to show it.

import { createContext, useCallback, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../components/Button';
import type { ConfigDocument } from '../profileModel/document';
import { errorCode, errorText } from '../common/errorText';
import { useProfiles } from './ProfilesProvider';
import { baseVersionOf, documentForSceneEdit, type ProfileDocument } from './profileRules';
import { useProvided } from './useProvided';

/** A finished upload for one scene of one profile. */
export interface LandedUpload {
  profileId: string;
  fileName: string;
  baseMapId: string;
  sceneId: string;
  /** The change to the document it lands on; null when its scene is gone by then. */
  edit: (config: ConfigDocument) => ConfigDocument | null;
}

/** An editor open on a profile: takes a finished upload into its document, or answers false when it cannot. */
export type UploadReceiver = (upload: LandedUpload) => boolean;

/** Called once when an upload ended: with what it brought, or null when it failed. */
export type UploadEnd = (landed: LandedUpload | null) => void;

export interface SceneUploadsValue {
  /** An upload for a scene of the profile starts; it counts as work in progress until its end is called. */
  begin: (profileId: string) => UploadEnd;
  /** The number of uploads under way for the profile. */
  underWay: (profileId: string) => number;
  /** The editor open on the profile receives the uploads that end while it is; the returned function lets go. */
  receive: (profileId: string, receiver: UploadReceiver) => () => void;
  /** Saves an upload into its profile, for an editor that took it but could not keep it. */
  saveIntoProfile: (landed: LandedUpload) => void;
  /** Resolves once the uploads being saved into the profile are stored (or given up). */
  settled: (profileId: string) => Promise<void>;
}

interface Notice {
  id: number;
  key: 'uploadAdded' | 'uploadDropped' | 'uploadNotSaved';
  values: Record<string, string>;
}

const SceneUploadsContext = createContext<SceneUploadsValue | null>(null);

// A write met with a version conflict reads the profile again and tries once more, twice at most.
const writeTries = 3;

export function SceneUploadsProvider({ children }: { children: ReactNode }) {
  const { t, i18n } = useTranslation('editor', { useSuspense: false });
  const profiles = useProfiles();
  // Read when an upload ends, not tied into the value: the value stays one for the page's life, so nothing that
  // holds it (an editor's load and its receiver) starts again when the list or the language changes.
  const latest = useRef({ profiles, i18n });
  latest.current = { profiles, i18n };
  const counts = useRef(new Map<string, number>());
  const receivers = useRef(new Map<string, UploadReceiver>());
  const writes = useRef(new Map<string, Promise<void>>());
  const [notices, setNotices] = useState<Notice[]>([]);
  const noticeSeq = useRef(0);

  const tell = useCallback((key: Notice['key'], values: Record<string, string>) => {
    const id = ++noticeSeq.current;
    setNotices((list) => [...list, { id, key, values }]);
  }, []);

  const write = useCallback(
    async (landed: LandedUpload) => {
      const { getDetail, save } = latest.current.profiles;
      const listedName = () => latest.current.profiles.profiles.find((p) => p.id === landed.profileId)?.name ?? '';
      const file = landed.fileName;
      for (let attempt = 1; ; attempt++) {
        let name = listedName();
        try {
          const detail = await getDetail(landed.profileId);
          name = detail.name ?? name;
          const stored = documentForSceneEdit(detail) as unknown as ConfigDocument;
          const next = Array.isArray(stored.scenes) ? landed.edit(stored) : null;
          if (next === null) return tell('uploadDropped', { file, profile: name });
          await save(landed.profileId, baseVersionOf(detail), next as unknown as ProfileDocument);
          return tell('uploadAdded', { file, profile: name });
        } catch (error) {
          if (errorCode(error) === 'version_conflict' && attempt < writeTries) continue;
          return tell('uploadNotSaved', { file, profile: name, error: errorText(latest.current.i18n, error) });
        }
      }
    },
    [tell],
  );

  const saveIntoProfile = useCallback(
    (landed: LandedUpload) => {
      const before = writes.current.get(landed.profileId) ?? Promise.resolve();
      const done = before.then(() => write(landed)).catch(() => undefined);
      writes.current.set(landed.profileId, done);
      void done.then(() => writes.current.get(landed.profileId) === done && writes.current.delete(landed.profileId));
    },
    [write],
  );

  const value = useMemo<SceneUploadsValue>(
    () => ({
      begin: (profileId) => {
        counts.current.set(profileId, (counts.current.get(profileId) ?? 0) + 1);
        let ended = false;
        return (landed) => {
          if (ended) return;
          ended = true;
          const left = (counts.current.get(profileId) ?? 1) - 1;
          if (left > 0) counts.current.set(profileId, left);
          else counts.current.delete(profileId);
          if (!landed) return;
          const receiver = receivers.current.get(landed.profileId);
          if (!receiver || !receiver(landed)) saveIntoProfile(landed);
        };
      },
      underWay: (profileId) => counts.current.get(profileId) ?? 0,
      receive: (profileId, receiver) => {
        receivers.current.set(profileId, receiver);
        return () => {
          if (receivers.current.get(profileId) === receiver) receivers.current.delete(profileId);
        };
      },
      saveIntoProfile,
      settled: (profileId) => writes.current.get(profileId) ?? Promise.resolve(),
    }),
    [saveIntoProfile],
  );

  return (
    <SceneUploadsContext.Provider value={value}>
      {children}
      {notices.length > 0 && (
        <div
          style={{
            position: 'fixed',
            right: 16,
            bottom: 16,
            zIndex: 900,
            display: 'flex',
            flexDirection: 'column',
            gap: 8,
            maxWidth: 420,
          }}
        >
          {notices.map((notice) => (
            <div
              key={notice.id}
              role="status"
              data-testid="upload-notice"
              data-kind={notice.key}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 10,
                padding: '10px 12px',
                background: 'var(--surface-2)',
                border: `1px solid var(--${notice.key === 'uploadAdded' ? 'line' : 'warn'})`,
                borderRadius: 8,
                fontSize: 12,
                color: 'var(--ink-1)',
              }}
            >
              <span style={{ flex: 1 }}>{t(`lateWork.${notice.key}`, notice.values)}</span>
              <Button onClick={() => setNotices((list) => list.filter((n) => n.id !== notice.id))}>
                {t('lateWork.dismiss')}
              </Button>
            </div>
          ))}
        </div>
      )}
    </SceneUploadsContext.Provider>
  );
}

export function useSceneUploads(): SceneUploadsValue {
  return useProvided(SceneUploadsContext, 'useSceneUploads must be used within a SceneUploadsProvider');
}
