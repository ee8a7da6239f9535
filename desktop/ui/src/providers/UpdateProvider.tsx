// The program's version, the newest one the cloud service knows, and the update dialog's pending answer.

import { createContext, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { appUpdateCheck, appVersion } from '../api/commands';
import { readUpdateSnooze, storageKeys, storageSet } from '../common/storage';
import { updateAvailable } from '../common/version';
import { webLink } from '../common/safeLinks';
import { productWebsiteUrl } from '../common/buildSettings';
import { useSession } from './SessionProvider';
import { useNativeLanguage } from './useNativeLanguage';
import { useMounted } from './useListener';
import { logFailure } from '../common/failures';
import { useProvided } from './useProvided';

// Shown when the bootstrap names no usable address.
export const defaultWebsiteUrl = productWebsiteUrl;
const snoozeMs = 3 * 24 * 60 * 60 * 1000;

export interface AppUpdateInfo {
  versionName: string;
  url: string;
  size: number;
  md5: string;
  contentType: string;
  notices: string;
  force: boolean;
}

export interface UpdateValue {
  currentVersion: string | null;
  newestVersion: string | null;
  websiteUrl: string;
  hasUpdate: boolean;
  checkState: 'idle' | 'checking' | 'found' | 'upToDate' | 'error';
  pendingUpdate: AppUpdateInfo | null;
  dialogOpen: boolean;
  checkNow: () => Promise<void>;
  snooze: () => void;
  closeDialog: () => void;
}

export function websiteFrom(config: Record<string, unknown> | undefined): string {
  return webLink(config?.['app.websiteUrl']) ?? defaultWebsiteUrl;
}

export function isSnoozed(answer: AppUpdateInfo, now: number): boolean {
  const snooze = readUpdateSnooze();
  return !answer.force && snooze !== null && snooze.versionName === answer.versionName && now < snooze.snoozeUntil;
}

const UpdateContext = createContext<UpdateValue | null>(null);

export function UpdateProvider({ children }: { children: ReactNode }) {
  const { status, bootstrap } = useSession();
  const language = useNativeLanguage();
  const mounted = useMounted();
  const [currentVersion, setCurrentVersion] = useState<string | null>(null);
  const [checkState, setCheckState] = useState<UpdateValue['checkState']>('idle');
  const [pendingUpdate, setPendingUpdate] = useState<AppUpdateInfo | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const autoChecked = useRef(false);

  useEffect(() => {
    appVersion().then(
      (version) => mounted.current && setCurrentVersion(typeof version === 'string' ? version : null),
      logFailure('[update] reading the app version'),
    );
  }, [mounted]);

  useEffect(() => {
    if (status !== 'ready' || autoChecked.current) return;
    autoChecked.current = true;
    appUpdateCheck(language.current).then((answer) => {
      const update = answer as AppUpdateInfo | null;
      if (!mounted.current || !update || (!update.force && isSnoozed(update, Date.now()))) return;
      setPendingUpdate(update);
      setDialogOpen(true);
    }, logFailure('[update] the automatic update check'));
  }, [status, language, mounted]);

  const checkNow = useCallback(async () => {
    setCheckState('checking');
    try {
      const update = (await appUpdateCheck(language.current)) as AppUpdateInfo | null;
      if (!mounted.current) return;
      if (update) {
        setCheckState('found');
        setPendingUpdate(update);
        setDialogOpen(true);
      } else {
        setCheckState('upToDate');
      }
    } catch {
      if (mounted.current) setCheckState('error');
    }
  }, [language, mounted]);

  const value = useMemo<UpdateValue>(() => {
    const latest = bootstrap?.api?.latestClientVersion;
    const newestVersion = typeof latest === 'string' && latest.trim() !== '' ? latest.trim() : null;
    return {
      currentVersion,
      newestVersion,
      websiteUrl: websiteFrom(bootstrap?.config),
      hasUpdate: updateAvailable(currentVersion, newestVersion),
      checkState,
      pendingUpdate,
      dialogOpen,
      checkNow,
      snooze: () => {
        if (pendingUpdate)
          storageSet(
            storageKeys.updateSnooze,
            JSON.stringify({ versionName: pendingUpdate.versionName, snoozeUntil: Date.now() + snoozeMs }),
          );
        setDialogOpen(false);
      },
      closeDialog: () => setDialogOpen(false),
    };
  }, [bootstrap, currentVersion, checkState, pendingUpdate, dialogOpen, checkNow]);

  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

export function useUpdate(): UpdateValue {
  return useProvided(UpdateContext, 'useUpdate must be used within an UpdateProvider');
}
