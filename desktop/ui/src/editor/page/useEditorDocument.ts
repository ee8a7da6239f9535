// The editor's hold on one profile: loading it when the profile id changes (and on retry and "Reload latest"),
// every edit, and saving with the version check of the cloud.

import { useCallback, useEffect, useReducer, useRef } from 'react';
import { invalidCount } from '../../mapping/conflicts';
import type { ConfigDocument } from '../../mapping/document';
import { pruneGuideImages } from '../../mapping/documentEdits';
import type { LeaveReason } from '../../providers/NavigationProvider';
import { useProfiles } from '../../providers/ProfilesProvider';
import type { ProfileDocument } from '../../providers/profileRules';
import { useSession } from '../../providers/SessionProvider';
import { useMounted } from '../../providers/useListener';
import { editorReducer, initialEditorState, type DocumentEdit } from './editorState';
import { saveOutcomeUnknown, settleOutcome } from './settleSave';


export function useEditorDocument(profileId: string | null) {
  const profiles = useProfiles();
  const { status: sessionStatus } = useSession();
  const mounted = useMounted();
  const [state, dispatch] = useReducer(editorReducer, initialEditorState);
  const latest = useRef({ state, profiles, profileId });
  latest.current = { state, profiles, profileId };
  // Only the answer of the newest load counts: a slow answer for an earlier profile is dropped.
  const loads = useRef(0);
  // The document of the save under way, so leaving can tell a save on its way from edits it does not hold.
  const inFlight = useRef<ConfigDocument | null>(null);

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

  // An edit is a whole document made from the current one, or an edit function for pieces that answer later.
  const edit = useCallback(
    (config: ConfigDocument | DocumentEdit, select?: { sceneId?: string | null; mappingId?: string | null }, group?: string) =>
      dispatch({ type: 'edited', config, selectSceneId: select?.sceneId, selectMappingId: select?.mappingId, group }),
    [],
  );

  const save = useCallback(async () => {
    const { state: now, profiles: lib, profileId: id } = latest.current;
    if (!now.profile || !id || now.saving || invalidCount(now.profile.config) > 0) return;
    dispatch({ type: 'saveStarted' });
    let baseVersion = now.profile.baseVersion;
    try {
      // A save whose outcome is unknown is settled first: read back, it is either stored, not stored, or beaten.
      const unsettled = now.unsettled;
      if (unsettled) {
        const stored = await lib.getDetail(id);
        if (!mounted.current) return;
        const outcome = settleOutcome(stored, unsettled);
        if (outcome === 'changedElsewhere') {
          dispatch({ type: 'saveFailed', error: { code: 'version_conflict' } });
          return;
        }
        if (outcome === 'stored') {
          dispatch({ type: 'saved', answer: stored, sent: unsettled.sent, started: unsettled.started });
          lib.setActiveProfileId(id);
          // Nothing was edited since: that save was this one.
          if (latest.current.state.profile?.config === unsettled.started) return;
          baseVersion = stored.currentVersion ?? unsettled.baseVersion + 1;
          dispatch({ type: 'saveStarted' });
        } else dispatch({ type: 'saveNotStored' });
      }
      const started = latest.current.state.profile?.config ?? now.profile.config;
      const sent = pruneGuideImages(started);
      inFlight.current = started;
      try {
        const answer = await lib.save(id, baseVersion, sent as unknown as ProfileDocument);
        if (!mounted.current) return;
        dispatch({ type: 'saved', answer: answer ?? null, sent, started });
        lib.setActiveProfileId(id);
      } catch (error) {
        if (mounted.current)
          dispatch({ type: 'saveFailed', error, unsettled: saveOutcomeUnknown(error) ? { baseVersion, sent, started } : undefined });
      } finally {
        inFlight.current = null;
      }
    } catch (error) {
      if (mounted.current) dispatch({ type: 'saveFailed', error });
    }
  }, [mounted]);

  // A profile deleted elsewhere: its edits become a new profile, through the library's own create.
  const keepAsNew = useCallback(async () => {
    const { state: now, profiles: lib } = latest.current;
    if (!now.profile || now.saving) return;
    dispatch({ type: 'saveStarted' });
    try {
      const { profileId: _gone, ...document } = pruneGuideImages(now.profile.config) as ConfigDocument & { profileId?: string };
      const detail = await lib.create(document as unknown as ProfileDocument);
      if (mounted.current) dispatch({ type: 'keptAsNew', profileId: detail.id });
    } catch (error) {
      if (mounted.current) dispatch({ type: 'saveFailed', error });
    }
  }, [mounted]);

  const leaveReason = useCallback((): LeaveReason | null => {
    const now = latest.current.state;
    if (now.dirty && now.profile?.config !== inFlight.current) return 'unsaved';
    return inFlight.current !== null ? 'saving' : null;
  }, []);

  return { state, dispatch, load, edit, save, keepAsNew, leaveReason };
}
