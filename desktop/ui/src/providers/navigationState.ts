// The navigation of the main page as plain state changes, so the leave guard's rule can be read and tested apart
// from React: every move first asks the guard; a "yes" holds the move back until the user confirms it.

export const tabViews = ['home', 'usb', 'library', 'inbox', 'app', 'diagnostics'] as const;
export type View = (typeof tabViews)[number] | 'editor';
export type LibraryIntent = 'new' | 'templates' | null;
/** Why leaving must be confirmed: edits not saved, a save still on its way, or an upload for the profile. */
export type LeaveReason = 'unsaved' | 'saving' | 'uploading';
/** The leave guard's answer: a reason, or none when leaving needs no confirmation. */
export type LeaveGuard = () => LeaveReason | null;

export interface Target {
  view: View;
  profileId: string | null;
}

export interface NavigationState {
  view: View;
  editingProfileId: string | null;
  editorOrigin: View;
  autoStartRun: boolean;
  libraryIntent: LibraryIntent;
  // The move waiting for the leave confirmation.
  pending: Target | null;
}

export type Move =
  | { kind: 'navigate'; view: View }
  | { kind: 'openEditor'; profileId: string; origin: View; run: boolean }
  | { kind: 'closeEditor' }
  | { kind: 'openNewProfile' }
  | { kind: 'openTemplateLibrary' };

export const startState: NavigationState = {
  view: 'home',
  editingProfileId: null,
  editorOrigin: 'library',
  autoStartRun: false,
  libraryIntent: null,
  pending: null,
};

export function applyTarget(state: NavigationState, target: Target): NavigationState {
  return {
    ...state,
    view: target.view,
    editingProfileId: target.view === 'editor' ? target.profileId : null,
    autoStartRun: target.view === 'editor' ? state.autoStartRun : false,
    libraryIntent: target.view === 'library' ? state.libraryIntent : null,
    pending: null,
  };
}

/** The state after a move; `mustConfirm` is the leave guard's answer. `applied` tells whether the view moved. */
export function move(
  state: NavigationState,
  m: Move,
  mustConfirm: boolean,
): { state: NavigationState; applied: boolean } {
  let next = state;
  let target: Target;
  switch (m.kind) {
    case 'navigate':
      target = { view: m.view, profileId: m.view === 'editor' ? state.editingProfileId : null };
      break;
    case 'openEditor':
      // The origin and the run flag are set before the guard is asked, as the editor reads them when it opens.
      next = { ...state, editorOrigin: m.origin, autoStartRun: m.run };
      target = { view: 'editor', profileId: m.profileId };
      break;
    case 'closeEditor':
      target = { view: state.editorOrigin, profileId: null };
      break;
    case 'openNewProfile':
    case 'openTemplateLibrary':
      next = { ...state, libraryIntent: m.kind === 'openNewProfile' ? 'new' : 'templates' };
      target = { view: 'library', profileId: null };
      break;
  }
  if (mustConfirm) return { state: { ...next, pending: target }, applied: false };
  return { state: applyTarget(next, target), applied: true };
}

/** "Discard": the held-back move goes through without asking the guard again. */
export const discard = (state: NavigationState): NavigationState =>
  state.pending ? applyTarget(state, state.pending) : state;

/** "Keep editing": the held-back move is dropped. */
export const keepEditing = (state: NavigationState): NavigationState => ({ ...state, pending: null });
