// What the key reader makes of the presses it sees: the keys held down with the time each went down, and the
// shortcut they give. Two keys pressed within the simultaneity window form a "together" combo (W&Sht); a key pressed
// while another is already held longer forms a "modifier first" combo (Sht+W).

import type { Shortcut, TriggerType } from '../../profileModel/document';
import { emptyShortcut, readShortcut } from '../../profileModel/shortcut';

/** Two presses at most this far apart count as one simultaneous combo. */
export const simultaneityWindowMs = 75;

export interface HeldKey {
  keyName: string;
  /** Time the key went down, in milliseconds on the page's clock. */
  downAt: number;
}

export interface CaptureState {
  shortcut: Shortcut;
  /** In the order they went down. */
  held: readonly HeldKey[];
}

export type CaptureAction =
  | { kind: 'keyDown'; keyName: string; at: number; repeat?: boolean }
  | { kind: 'keyUp'; keyName: string }
  /** A mouse button or a wheel turn over the capture area. */
  | { kind: 'pointer'; keyName: string }
  /** Forgets the held keys and unbinds. */
  | { kind: 'clear' }
  /** The window lost the keyboard: releases it will never report. */
  | { kind: 'releaseAll' }
  | { kind: 'triggerType'; triggerType: TriggerType }
  | { kind: 'simultaneous'; on: boolean };

export const startCapture = (initial: Shortcut): CaptureState => ({ shortcut: readShortcut(initial), held: [] });

function keyDown(state: CaptureState, keyName: string, at: number): CaptureState {
  const held = [...state.held, { keyName, downAt: at }];
  const { triggerType } = state.shortcut;
  if (held.length !== 2) return { held, shortcut: { keyName, modifier: '', isSimultaneous: false, triggerType } };
  const other = held[0];
  const isSimultaneous = Math.abs(at - other.downAt) <= simultaneityWindowMs;
  return { held, shortcut: { keyName, modifier: other.keyName, isSimultaneous, triggerType } };
}

export function captureReducer(state: CaptureState, action: CaptureAction): CaptureState {
  switch (action.kind) {
    case 'keyDown':
      if (action.repeat || state.held.some((key) => key.keyName === action.keyName)) return state;
      return keyDown(state, action.keyName, action.at);
    case 'keyUp':
      return { ...state, held: state.held.filter((key) => key.keyName !== action.keyName) };
    case 'pointer': {
      const modifier = state.held[0]?.keyName ?? '';
      const { triggerType } = state.shortcut;
      return { ...state, shortcut: { keyName: action.keyName, modifier, isSimultaneous: false, triggerType } };
    }
    case 'clear':
      return { held: [], shortcut: emptyShortcut() };
    case 'releaseAll':
      return state.held.length === 0 ? state : { ...state, held: [] };
    case 'triggerType':
      return { ...state, shortcut: { ...state.shortcut, triggerType: action.triggerType } };
    case 'simultaneous':
      if (!state.shortcut.modifier) return state;
      return { ...state, shortcut: { ...state.shortcut, isSimultaneous: action.on } };
  }
}
