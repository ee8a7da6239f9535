// Which view of the main page is shown, and the guard that keeps unsaved edits from being left by accident.

import {
  createContext,
  startTransition,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { useTranslation } from 'react-i18next';
import { DialogButtons, Modal } from '../components/Modal';
import { Button } from '../components/Button';
import { listenForCloseRequests, listenForSessionEnd, setCloseGuard } from '../common/closeGuard';
import { discardUnsavedEdits, flushUnsavedEdits } from '../common/unsavedEdits';
import { logFailure } from '../common/failures';
import {
  discard,
  keepEditing,
  move,
  startState,
  type LeaveGuard,
  type LeaveReason,
  type LibraryIntent,
  type Move,
  type NavigationState,
  type View,
} from './navigationState';
import { useProvided } from './useProvided';

export { tabViews, type LeaveGuard, type LeaveReason, type View } from './navigationState';

export interface NavigationValue {
  view: View;
  editingProfileId: string | null;
  editorOrigin: View;
  autoStartRun: boolean;
  libraryIntent: LibraryIntent;
  navigate: (view: View) => void;
  openEditor: (profileId: string, origin?: View, options?: { run?: boolean }) => void;
  closeEditor: () => void;
  clearAutoStartRun: () => void;
  clearLibraryIntent: () => void;
  openNewProfile: () => void;
  openTemplateLibrary: () => void;
  registerLeaveGuard: (guard: LeaveGuard | null) => void;
}

const NavigationContext = createContext<NavigationValue | null>(null);

export function NavigationProvider({ children }: { children: ReactNode }) {
  // The editor's texts come with its chunk; the frame does not wait for them (its dialog shows only from the editor).
  const { t } = useTranslation('editor', { useSuspense: false });
  const [state, setState] = useState<NavigationState>(startState);
  // The latest state, so that moves made in a row each start from the one before.
  const current = useRef(state);
  const guard = useRef<LeaveGuard | null>(null);
  // What the confirmation says: unsaved edits are discarded, a save or an upload on its way goes on without the page.
  const [reason, setReason] = useState<LeaveReason>('unsaved');
  // Closing the window waits for the same confirmation as a move; a confirmed close is not asked about again.
  const [closing, setClosing] = useState<(() => void) | null>(null);
  const closeConfirmed = useRef(false);

  useEffect(() => {
    setCloseGuard((close) => {
      const asked = guard.current?.() ?? null;
      if (asked === null) {
        close();
        return false;
      }
      setReason(asked);
      setClosing(() => close);
      return true;
    });
    // Closed by the window manager or the browser: the browser's own question holds the window, and the program
    // puts the page's question in its place (the close request above).
    const unlisten = listenForCloseRequests();
    // Ended from outside: the edits are kept for the next start, and the browser is not to ask about them either.
    const unlistenEnd = listenForSessionEnd(() => {
      closeConfirmed.current = true;
      return flushUnsavedEdits();
    });
    const beforeUnload = (event: BeforeUnloadEvent) => {
      if (closeConfirmed.current || (guard.current?.() ?? null) === null) return;
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', beforeUnload);
    return () => {
      setCloseGuard(null);
      void unlisten.then((stop) => stop()).catch(logFailure('[window] no longer listening for close requests'));
      void unlistenEnd.then((stop) => stop()).catch(logFailure('[window] no longer listening for the session end'));
      window.removeEventListener('beforeunload', beforeUnload);
    };
  }, []);

  const commit = useCallback((next: NavigationState, applied: boolean) => {
    // A view that needs a guard registers it again when it shows.
    if (applied) guard.current = null;
    current.current = next;
    // A view whose chunk is still on its way keeps the one before it on the screen until it can show.
    startTransition(() => setState(next));
  }, []);

  const go = useCallback(
    (m: Move) => {
      const asked = guard.current?.() ?? null;
      if (asked !== null) setReason(asked);
      const result = move(current.current, m, asked !== null);
      commit(result.state, result.applied);
    },
    [commit],
  );

  const actions = useMemo(
    () => ({
      navigate: (view: View) => go({ kind: 'navigate', view }),
      openEditor: (profileId: string, origin: View = 'library', options?: { run?: boolean }) =>
        go({ kind: 'openEditor', profileId, origin, run: Boolean(options?.run) }),
      closeEditor: () => go({ kind: 'closeEditor' }),
      clearAutoStartRun: () => commit({ ...current.current, autoStartRun: false }, false),
      clearLibraryIntent: () => commit({ ...current.current, libraryIntent: null }, false),
      openNewProfile: () => go({ kind: 'openNewProfile' }),
      openTemplateLibrary: () => go({ kind: 'openTemplateLibrary' }),
      registerLeaveGuard: (fn: LeaveGuard | null) => {
        guard.current = fn;
      },
    }),
    [go, commit],
  );

  const value = useMemo<NavigationValue>(
    () => ({
      ...actions,
      view: state.view,
      editingProfileId: state.editingProfileId,
      editorOrigin: state.editorOrigin,
      autoStartRun: state.autoStartRun,
      libraryIntent: state.libraryIntent,
    }),
    [actions, state],
  );
  const pending = state.pending;
  const saving = reason === 'saving';
  const uploading = reason === 'uploading';
  const title = uploading ? 'lateWork.uploadingTitle' : saving ? 'leaveConfirm.savingTitle' : 'leaveConfirm.title';
  const body = uploading
    ? closing
      ? 'lateWork.uploadingCloseBody'
      : 'lateWork.uploadingBody'
    : saving
      ? 'leaveConfirm.savingBody'
      : 'leaveConfirm.body';
  const stay = () => {
    setClosing(null);
    commit(keepEditing(current.current), false);
  };
  // Edits the person chose to discard are not offered back at the next start.
  const leave = () => {
    if (reason === 'unsaved') void discardUnsavedEdits();
    if (closing) {
      closeConfirmed.current = true;
      setClosing(null);
      closing();
    } else commit(discard(current.current), true);
  };

  // Its texts are looked up only while it shows: on the page's first render the editor's namespace is not there yet,
  // and each missing text costs the lookup its whole fallback walk.
  const asking = pending !== null || closing !== null;
  return (
    <NavigationContext.Provider value={value}>
      {children}
      <Modal open={asking} title={asking ? t(title) : ''} onClose={stay} width={420} topmost>
        {asking && (
          <>
            <p data-testid="leave-confirm-body" style={{ margin: '0 0 16px', color: 'var(--ink-1)' }}>
              {t(body)}
            </p>
            <DialogButtons>
              <Button onClick={stay}>{t('leaveConfirm.stay')}</Button>
              <Button variant={saving || uploading ? 'primary' : 'danger'} onClick={leave}>
                {t(saving || uploading ? 'leaveConfirm.leave' : 'leaveConfirm.discard')}
              </Button>
            </DialogButtons>
          </>
        )}
      </Modal>
    </NavigationContext.Provider>
  );
}

export function useNavigation(): NavigationValue {
  return useProvided(NavigationContext, 'useNavigation must be used within a NavigationProvider');
}
