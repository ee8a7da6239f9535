// The editor's hold on one profile: loading it when the profile id changes (and on retry and "Reload latest"),
// every edit, and saving with the version check of the cloud.

import { useCallback, useEffect, useReducer, useRef } from 'react';
import { invalidCount } from '../../mapping/conflicts';
import type { ConfigDocument } from '../../mapping/document';
import { pruneGuideImages } from '../../mapping/documentEdits';
import { useProfiles } from '../../providers/ProfilesProvider';
import type { ProfileDocument } from '../../providers/profileRules';
import { useSession } from '../../providers/SessionProvider';
import { useMounted } from '../../providers/useListener';
import { editorReducer, initialEditorState } from './editorState';

export function useEditorDocument(profileId: string | null) {
  const profiles = useProfiles();
  const { status: sessionStatus } = useSession();
  const mounted = useMounted();
  const [state, dispatch] = useReducer(editorReducer, initialEditorState);
  const latest = useRef({ state, profiles, profileId });
  latest.current = { state, profiles, profileId };
  // Only the answer of the newest load counts: a slow answer for an earlier profile is dropped.
  const loads = useRef(0);

  const load = useCallback(async () => {
    const id = latest.current.profileId;
    if (!id) return;
    const ticket = ++loads.current;
    dispatch({ type: 'loadStarted' });
    try {
      const detail = await latest.current.profiles.getDetail(id);
      if (!mounted.current || ticket !== loads.current) return;
      dispatch({ type: 'loaded', detail: { ...detail, id: detail?.id ?? id } });
    } catch {
      if (mounted.current && ticket === loads.current) dispatch({ type: 'loadFailed' });
    }
  }, [mounted]);

  useEffect(() => {
    if (profileId && sessionStatus === 'ready') void load();
  }, [profileId, sessionStatus, load]);

  const edit = useCallback(
    (config: ConfigDocument, select?: { sceneId?: string | null; mappingId?: string | null }) =>
      dispatch({ type: 'edited', config, selectSceneId: select?.sceneId, selectMappingId: select?.mappingId }),
    [],
  );

  const save = useCallback(async () => {
    const { state: now, profiles: lib, profileId: id } = latest.current;
    if (!now.profile || !id || now.saving || invalidCount(now.profile.config) > 0) return;
    const started = now.profile.config;
    const sent = pruneGuideImages(started);
    dispatch({ type: 'saveStarted' });
    try {
      const answer = await lib.save(id, now.profile.baseVersion, sent as unknown as ProfileDocument);
      if (!mounted.current) return;
      dispatch({ type: 'saved', answer: answer ?? null, sent, started });
      lib.setActiveProfileId(id);
    } catch (error) {
      if (mounted.current) dispatch({ type: 'saveFailed', error });
    }
  }, [mounted]);

  return { state, dispatch, load, edit, save };
}
