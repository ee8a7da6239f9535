// The editor's unsaved edits kept beside the program while it holds them (see common/unsavedEdits.ts), and edits
// the person chose to open again taken in once their profile is loaded.

import { useEffect, useRef } from 'react';
import type { ConfigDocument } from '../../profileModel/document';
import { logFailure } from '../../common/failures';
import {
  dropUnsavedEdits,
  holdUnsavedEdits,
  keepUnsavedEdits,
  keptForLater,
  takeRestoring,
} from '../../common/unsavedEdits';
import type { EditorState } from './editorState';

// A pause in the edits this long keeps them: a drag keeps once, when it ends.
const keepAfterMs = 400;

export function useKeptEdits(profileId: string | null, state: EditorState, edit: (config: ConfigDocument) => void) {
  const latest = useRef({ profileId, state });
  latest.current = { profileId, state };

  useEffect(() => {
    const keepNow = async () => {
      const { profileId: id, state: now } = latest.current;
      if (!id || now.status !== 'ready' || !now.dirty || !now.profile) return;
      const { config, baseVersion } = now.profile;
      await keepUnsavedEdits({ profileId: id, name: config.name, baseVersion, config });
    };
    const discard = async () => {
      const id = latest.current.profileId;
      if (id) await dropUnsavedEdits(id);
    };
    holdUnsavedEdits({ flush: keepNow, discard });
    return () => holdUnsavedEdits(null);
  }, []);

  const status = state.status;
  useEffect(() => {
    if (!profileId || status !== 'ready') return;
    const restoring = takeRestoring(profileId);
    if (restoring) edit(restoring.config);
  }, [profileId, status, edit]);

  // Kept after each pause while there are unsaved edits; dropped once there are none (saved, or undone).
  const { dirty, profile } = state;
  useEffect(() => {
    if (!profileId || status !== 'ready' || !profile) return;
    const failed = logFailure('[editor] keeping the unsaved edits');
    if (!dirty) {
      if (!keptForLater(profileId)) void dropUnsavedEdits(profileId).catch(failed);
      return;
    }
    const timer = setTimeout(
      () =>
        void keepUnsavedEdits({
          profileId,
          name: profile.config.name,
          baseVersion: profile.baseVersion,
          config: profile.config,
        }).catch(failed),
      keepAfterMs,
    );
    return () => clearTimeout(timer);
  }, [profileId, status, dirty, profile]);
}
