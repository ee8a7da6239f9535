// The editor view as far as running goes: it reads the profile being edited and runs it in the mapping window.
// The editing surface itself is the mapping editor's; it takes this view's place and keeps its run bar.

import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { profileGet } from '../api/commands';
import { isRecord, type ConfigDocument } from '../mapping/document';
import { startingDocument, type ProfileDetail } from '../mapping/profileDocument';
import { useNavigation } from '../providers/NavigationProvider';
import { useSession } from '../providers/SessionProvider';
import { useNativeLanguage } from '../providers/useNativeLanguage';
import { useMounted } from '../providers/useListener';
import { errorText } from '../shell/errorText';
import { RunBar } from './RunBar';
import { useRunControl } from './useRunControl';

// The members of the profile detail the starting document reads; the id is the one being edited.
function detailOf(profile: unknown, profileId: string): ProfileDetail {
  const given = isRecord(profile) ? profile : {};
  return {
    id: profileId,
    name: typeof given.name === 'string' ? given.name : '',
    channels: Array.isArray(given.channels) ? given.channels.filter((c): c is string => typeof c === 'string') : [],
    configSchemaVersion: typeof given.configSchemaVersion === 'string' ? given.configSchemaVersion : null,
    configData: given.configData,
  };
}

export function EditorRunView({ profileId }: { profileId: string }) {
  const { i18n } = useTranslation();
  const { status } = useSession();
  const language = useNativeLanguage();
  const mounted = useMounted();
  const { autoStartRun, clearAutoStartRun } = useNavigation();
  const [config, setConfig] = useState<ConfigDocument | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);

  useEffect(() => {
    if (status !== 'ready') return;
    void profileGet(profileId, language.current).then(
      (profile) => mounted.current && setConfig(startingDocument(detailOf(profile, profileId))),
      (error) => mounted.current && setLoadError(error),
    );
  }, [profileId, status, language, mounted]);

  const activeSceneId = config?.scenes?.[0]?.id ?? null;
  const { run, snapshot, notRunnable } = useRunControl({
    config,
    activeSceneId,
    baseMapChoice: {},
    baseMaps: [],
    hasInvalidMapping: false,
  });

  // The automatic start: the first time the profile is loaded and the run can start; until then the wish stays.
  useEffect(() => {
    if (!autoStartRun || !config || snapshot.state !== 'idle' || notRunnable !== null) return;
    clearAutoStartRun();
    void run.start();
  }, [autoStartRun, config, snapshot.state, notRunnable, run, clearAutoStartRun]);

  return (
    <section data-testid="view-editor" style={{ padding: 24, display: 'flex', flexDirection: 'column', gap: 16 }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <h1 style={{ margin: 0, fontSize: 20, fontWeight: 600, color: 'var(--ink-0)' }}>{String(config?.name ?? '')}</h1>
        <RunBar run={snapshot} notRunnable={notRunnable} onStart={() => void run.start()} onStop={() => void run.stop()} />
      </div>
      {loadError !== null && (
        <div role="alert" style={{ color: 'var(--err)' }}>
          {errorText(i18n, loadError)}
        </div>
      )}
    </section>
  );
}
