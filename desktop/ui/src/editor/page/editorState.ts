// What the editor page holds besides its widgets: the loaded profile, the selection, and the load and save rules,
// as one pure reducer so every rule can be checked without a page.

import type { ConfigDocument, Point } from '../../profileModel/document';
import type { BindingSlot } from '../keyReader';
import {
  normalizeDocument,
  startingDocument,
  unreadableMappings,
  type UnreadableMapping,
} from '../../profileModel/profileDocument';
import type { ProfileDetail } from '../../providers/profileRules';
import { errorCode } from '../../common/errorText';

export type ReaderRequest = { mode: 'new'; point: Point } | { mode: 'bind'; slot: BindingSlot; mappingId: string };

/** A document edit that lands late: it applies itself to the document as it is then, or gives null when its target
 * is gone (the edit is dropped and the user told). */
export type DocumentEdit = (config: ConfigDocument) => ConfigDocument | null;

/** A save whose answer never came (the connection broke, or the answer was unreadable): the cloud may hold it. */
export interface UnsettledSave {
  baseVersion: number;
  sent: ConfigDocument;
  started: ConfigDocument;
}

export interface LoadedProfile {
  config: ConfigDocument;
  baseVersion: number;
}

export interface EditorState {
  status: 'none' | 'loading' | 'failed' | 'ready';
  profile: LoadedProfile | null;
  /** The profile record the document was started from: a reload or a save answer is read against it. */
  detail: ProfileDetail | null;
  selectedSceneId: string | null;
  selectedMappingId: string | null;
  hoveredMappingId: string | null;
  globalOpen: boolean;
  reader: ReaderRequest | null;
  dirty: boolean;
  saving: boolean;
  versionConflict: boolean;
  saveError: unknown;
  onboardingClosed: boolean;
  postImportOpen: boolean;
  /** Mappings of the stored document the editor could not read: a save leaves them out. */
  unreadable: UnreadableMapping[];
  /** A late edit that found its scene gone, until the next load. */
  droppedEdit: boolean;
  /** The cloud no longer has the profile: its edits can be kept as a new profile. */
  gone: boolean;
  unsettled: UnsettledSave | null;
  /** The edits were kept as this new profile, which the editor opens next. */
  movedTo: string | null;
  /** The documents before the edits since the load, the last one newest; undo goes back through them. */
  past: ConfigDocument[];
  /** The documents undone, the next one to redo first; an edit clears them. */
  future: ConfigDocument[];
  /** The document as the cloud holds it: going back to it by undo leaves nothing unsaved. */
  savedConfig: ConfigDocument | null;
  /** The gesture the last edit belonged to: one drag is one step of undo, however many moves it made. */
  editGroup: string | null;
}

/** How many steps undo keeps. */
export const undoDepth = 200;

export const initialEditorState: EditorState = {
  status: 'none',
  profile: null,
  detail: null,
  selectedSceneId: null,
  selectedMappingId: null,
  hoveredMappingId: null,
  globalOpen: true,
  reader: null,
  dirty: false,
  saving: false,
  versionConflict: false,
  saveError: null,
  onboardingClosed: false,
  postImportOpen: false,
  unreadable: [],
  droppedEdit: false,
  gone: false,
  unsettled: null,
  movedTo: null,
  past: [],
  future: [],
  savedConfig: null,
  editGroup: null,
};

export type EditorAction =
  | { type: 'loadStarted' }
  | { type: 'loaded'; detail: ProfileDetail }
  | { type: 'loadFailed' }
  | {
      type: 'edited';
      config: ConfigDocument | DocumentEdit;
      selectSceneId?: string | null;
      selectMappingId?: string | null;
      /** Edits of one gesture (a drag) with the same group make one step of undo. */
      group?: string;
    }
  | { type: 'undo' }
  | { type: 'redo' }
  | { type: 'selectScene'; sceneId: string | null }
  | { type: 'selectMapping'; sceneId: string; mappingId: string | null }
  | { type: 'hover'; mappingId: string | null }
  | { type: 'toggleGlobal' }
  | { type: 'openReader'; request: ReaderRequest }
  | { type: 'closeReader' }
  | { type: 'saveStarted' }
  /** `started` is the document as it stood when the save began; edits made since are kept. */
  | { type: 'saved'; answer: ProfileDetail | null; sent: ConfigDocument; started: ConfigDocument }
  | { type: 'saveFailed'; error: unknown; unsettled?: UnsettledSave }
  /** The unsettled save was not stored: the next save sends again from the same version. */
  | { type: 'saveNotStored' }
  | { type: 'keptAsNew'; profileId: string }
  | { type: 'closeOnboarding' }
  | { type: 'postImport'; open: boolean };

const sceneExists = (config: ConfigDocument, id: string | null) =>
  id !== null && config.scenes.some((s) => s.id === id);
const mappingExists = (config: ConfigDocument, id: string | null) =>
  id !== null && config.scenes.some((s) => s.mappings.some((m) => m.id === id));

type LoadedState = EditorState & { profile: LoadedProfile };

// The state with another document: the selection and the key reader keep to what the document still has.
function withDocument(
  state: LoadedState,
  config: ConfigDocument,
  sceneId: string | null,
  mappingId: string | null,
): EditorState {
  return {
    ...state,
    profile: { ...state.profile, config },
    dirty: config !== state.savedConfig,
    selectedSceneId: sceneExists(config, sceneId) ? sceneId : (config.scenes[0]?.id ?? null),
    selectedMappingId: mappingExists(config, mappingId) ? mappingId : null,
    hoveredMappingId: mappingExists(config, state.hoveredMappingId) ? state.hoveredMappingId : null,
    // A binding ends with its mapping.
    reader: state.reader?.mode === 'bind' && !mappingExists(config, state.reader.mappingId) ? null : state.reader,
  };
}

// An undo or a redo: the document of that step with the selection kept where it still stands, and the history moved.
function historyStep(
  state: LoadedState,
  config: ConfigDocument,
  past: ConfigDocument[],
  future: ConfigDocument[],
): EditorState {
  return {
    ...withDocument(state, config, state.selectedSceneId, state.selectedMappingId),
    past,
    future,
    editGroup: null,
  };
}

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  switch (action.type) {
    case 'loadStarted':
      return { ...state, status: 'loading' };
    case 'loaded': {
      const config = startingDocument(action.detail);
      return {
        ...initialEditorState,
        status: 'ready',
        detail: action.detail,
        profile: { config, baseVersion: action.detail.currentVersion ?? 1 },
        savedConfig: config,
        selectedSceneId: config.scenes[0]?.id ?? null,
        unreadable: unreadableMappings(action.detail.configData),
      };
    }
    case 'loadFailed':
      return { ...state, status: 'failed' };
    case 'edited': {
      if (!state.profile) return state;
      const config = typeof action.config === 'function' ? action.config(state.profile.config) : action.config;
      if (config === null) return { ...state, droppedEdit: true };
      if (config === state.profile.config) return state;
      const sceneId = action.selectSceneId !== undefined ? action.selectSceneId : state.selectedSceneId;
      const mappingId = action.selectMappingId !== undefined ? action.selectMappingId : state.selectedMappingId;
      const group = action.group ?? null;
      const sameStep = group !== null && group === state.editGroup;
      return {
        ...withDocument(state as LoadedState, config, sceneId, mappingId),
        past: sameStep ? state.past : [...state.past, state.profile.config].slice(-undoDepth),
        future: [],
        editGroup: group,
        globalOpen: action.selectMappingId ? false : state.globalOpen,
      };
    }
    case 'undo': {
      const previous = state.past.at(-1);
      if (!state.profile || !previous) return state;
      return historyStep(state as LoadedState, previous, state.past.slice(0, -1), [
        state.profile.config,
        ...state.future,
      ]);
    }
    case 'redo': {
      const next = state.future[0];
      if (!state.profile || !next) return state;
      return historyStep(
        state as LoadedState,
        next,
        [...state.past, state.profile.config].slice(-undoDepth),
        state.future.slice(1),
      );
    }
    case 'selectScene':
      return { ...state, selectedSceneId: action.sceneId, selectedMappingId: null, globalOpen: false };
    case 'selectMapping':
      return {
        ...state,
        selectedSceneId: action.sceneId,
        selectedMappingId: action.mappingId,
        globalOpen: action.mappingId ? false : state.globalOpen,
      };
    case 'hover':
      return { ...state, hoveredMappingId: action.mappingId };
    case 'toggleGlobal':
      return state.globalOpen
        ? { ...state, globalOpen: false }
        : { ...state, globalOpen: true, selectedMappingId: null, reader: null };
    case 'openReader':
      return { ...state, reader: action.request };
    case 'closeReader':
      return { ...state, reader: null };
    case 'saveStarted':
      return { ...state, saving: true, saveError: null };
    case 'saved': {
      if (!state.profile) return { ...state, saving: false };
      const version = action.answer?.currentVersion;
      const baseVersion = typeof version === 'number' ? version : state.profile.baseVersion + 1;
      // What was edited, undone or redone while the save travelled stays on the new version; it is not what the
      // cloud now holds, so it is unsaved (an undo back to the loaded document too).
      if (state.profile.config !== action.started)
        return {
          ...state,
          saving: false,
          dirty: true,
          versionConflict: false,
          unsettled: null,
          savedConfig: action.started,
          profile: { ...state.profile, baseVersion },
        };
      const given = action.answer?.configData;
      const config =
        given && typeof given === 'object' && state.detail ? normalizeDocument(given, state.detail) : action.sent;
      return {
        ...state,
        saving: false,
        dirty: false,
        versionConflict: false,
        unsettled: null,
        // What the save left out is gone from the stored profile now.
        unreadable: given && typeof given === 'object' ? unreadableMappings(given) : [],
        profile: { config, baseVersion },
        savedConfig: config,
        editGroup: null,
        selectedSceneId: sceneExists(config, state.selectedSceneId)
          ? state.selectedSceneId
          : (config.scenes[0]?.id ?? null),
        selectedMappingId: mappingExists(config, state.selectedMappingId) ? state.selectedMappingId : null,
      };
    }
    case 'saveFailed': {
      const code = errorCode(action.error);
      // An unsettled save stays so until the cloud was asked what it holds.
      const unsettled = action.unsettled ?? state.unsettled;
      if (code === 'version_conflict') return { ...state, saving: false, versionConflict: true, unsettled: null };
      if (code === 'not_found') return { ...state, saving: false, gone: true, unsettled: null };
      return { ...state, saving: false, saveError: action.error, unsettled };
    }
    case 'saveNotStored':
      return { ...state, unsettled: null };
    case 'keptAsNew':
      return {
        ...state,
        saving: false,
        dirty: false,
        gone: false,
        versionConflict: false,
        movedTo: action.profileId,
        savedConfig: state.profile?.config ?? null,
      };
    case 'closeOnboarding':
      return { ...state, onboardingClosed: true };
    case 'postImport':
      return { ...state, postImportOpen: action.open };
  }
}
