// The editor's hold on one profile: loading it when the profile id changes (and on retry and "Reload latest"),
// every edit, and saving with the version check of the cloud.

import { useCallback, useEffect, useReducer, useRef } from 'react';
import { invalidCount } from '../../profileModel/conflicts';
import type { ConfigDocument } from '../../profileModel/document';
import { pruneGuideImages } from '../../profileModel/documentEdits';
import type { LeaveReason } from '../../providers/NavigationProvider';
import { useProfiles } from '../../providers/ProfilesProvider';
import type { ProfileDocument } from '../../providers/profileRules';
import { useSceneUploads, type LandedUpload } from '../../providers/SceneUploadsProvider';
import { useSession } from '../../providers/SessionProvider';
import { useMounted } from '../../providers/useListener';
import { editorReducer, initialEditorState, type DocumentEdit } from './editorState';
import { saveOutcomeUnknown, settleOutcome } from './settleSave';

/** `onLanded` hears each finished upload this editor took into its document. */
export function useEditorDocument(profileId: string | null, onLanded?: (upload: LandedUpload) => void) {
  const profiles = useProfiles();
  const uploads = useSceneUploads();
  const landedHook = useRef(onLanded);
  landedHook.current = onLanded;
  const { status: sessionStatus } = useSession();
  const mounted = useMounted();
  const [state, dispatch] = useReducer(editorReducer, initialEditorState);
  // The providers are read through this, never tied into a callback or an effect: a new list, language or provider
  // value must not load the document again over its edits.
  const latest = useRef({ state, profiles, profileId, uploads });
  latest.current = { state, profiles, profileId, uploads };
  // Only the answer of the newest load counts: a slow answer for an earlier profile is dropped.
  const loads = useRef(0);
  // The document of the save under way, so leaving can tell a save on its way from edits it does not hold.
  const inFlight = useRef<ConfigDocument | null>(null);
  // Edits made after "Save as new profile" was pressed, for the new profile once it is loaded.
  const carried = useRef<{ profileId: string; config: ConfigDocument } | null>(null);

  // Uploads that ended for this profile while its document was not loaded yet: they go on top of it once it is.
  const waiting = useRef<LandedUpload[]>([]);
  // Whether the document of the newest load is there, set as each load starts and ends (the state follows later).
  const phase = useRef<'loading' | 'ready' | 'failed'>('loading');
  const takeIn = useCallback((upload: LandedUpload) => {
    dispatch({ type: 'edited', config: upload.edit });
    landedHook.current?.(upload);
  }, []);
  // What could not be taken in goes into the stored profile instead.
  const handBack = useCallback(() => {
    for (const upload of waiting.current.splice(0)) latest.current.uploads.saveIntoProfile(upload);
  }, []);

  const load = useCallback(async () => {
    const id = latest.current.profileId;
    if (!id) return;
    const ticket = ++loads.current;
    phase.current = 'loading';
    dispatch({ type: 'loadStarted' });
    try {
      // An upload being saved into the profile is waited for, so the document holds it.
      await latest.current.uploads.settled(id);
      const detail = await latest.current.profiles.getDetail(id);
      if (!mounted.current || ticket !== loads.current) return;
      dispatch({ type: 'loaded', detail: { ...detail, id: detail?.id ?? id } });
      const carry = carried.current;
      if (carry?.profileId === id) {
        carried.current = null;
        dispatch({ type: 'edited', config: { ...carry.config, profileId: id } });
      }
      phase.current = 'ready';
      for (const upload of waiting.current.splice(0)) takeIn(upload);
    } catch {
      if (!mounted.current || ticket !== loads.current) return;
      phase.current = 'failed';
      dispatch({ type: 'loadFailed' });
      handBack();
    }
  }, [mounted, takeIn, handBack]);

  // Uploads for this profile that end while the editor is open on it come here; an upload ending while the
  // profile loads waits for it, and once loading failed the stored profile takes it.
  useEffect(() => {
    if (!profileId) return;
    phase.current = 'loading';
    const stop = latest.current.uploads.receive(profileId, (upload) => {
      if (phase.current === 'failed') return false;
      if (phase.current === 'ready') takeIn(upload);
      else waiting.current.push(upload);
      return true;
    });
    return () => {
      stop();
      handBack();
    };
  }, [profileId, takeIn, handBack]);

  // Once per profile id, as soon as the session is there; retry and "Reload latest" call `load` themselves.
  const loadedFor = useRef<string | null>(null);
  useEffect(() => {
    if (!profileId || sessionStatus !== 'ready' || loadedFor.current === profileId) return;
    loadedFor.current = profileId;
    void load();
  }, [profileId, sessionStatus, load]);

  // An edit is a whole document made from the current one, or an edit function for pieces that answer later.
  const edit = useCallback(
    (
      config: ConfigDocument | DocumentEdit,
      select?: { sceneId?: string | null; mappingId?: string | null },
      group?: string,
    ) =>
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
          dispatch({
            type: 'saveFailed',
            error,
            unsettled: saveOutcomeUnknown(error) ? { baseVersion, sent, started } : undefined,
          });
      } finally {
        inFlight.current = null;
      }
    } catch (error) {
      if (mounted.current) dispatch({ type: 'saveFailed', error });
    }
  }, [mounted]);

  // A profile deleted or changed elsewhere: its edits become a new profile, through the library's own create; the
  // name may be changed so that it stands apart from a profile that is still there.
  const keepAsNew = useCallback(
    async (rename?: (name: string) => string) => {
      const { state: now, profiles: lib } = latest.current;
      if (!now.profile || now.saving) return;
      const started = now.profile.config;
      dispatch({ type: 'saveStarted' });
      try {
        const { profileId: _gone, ...document } = pruneGuideImages(started) as ConfigDocument & { profileId?: string };
        if (rename) document.name = rename(document.name);
        const detail = await lib.create(document as unknown as ProfileDocument);
        if (!mounted.current) return;
        // Edits made while the new profile was being made go with the editor onto it, still unsaved.
        // The new profile's name stays, unless the user renamed it meanwhile.
        const since = latest.current.state.profile?.config;
        const name = since?.name === started.name ? document.name : since?.name;
        carried.current =
          since && since !== started
            ? { profileId: detail.id, config: { ...since, name: name ?? document.name } }
            : null;
        dispatch({ type: 'keptAsNew', profileId: detail.id });
      } catch (error) {
        if (mounted.current) dispatch({ type: 'saveFailed', error });
      }
    },
    [mounted],
  );

  const leaveReason = useCallback((): LeaveReason | null => {
    const { state: now, profileId: id } = latest.current;
    if (now.dirty && now.profile?.config !== inFlight.current) return 'unsaved';
    if (inFlight.current !== null) return 'saving';
    return id && latest.current.uploads.underWay(id) > 0 ? 'uploading' : null;
  }, []);

  return { state, dispatch, load, edit, save, keepAsNew, leaveReason };
}
