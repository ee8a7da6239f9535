// What every type panel of the inspector is given: its mapping, the way to hand back a changed one, and the
// doors to the key reader and the point pick.

import type { PickTarget } from '../canvas/pointPick';
import type { BindingSlot } from '../keyReader';

export interface PanelProps<M> {
  mapping: M;
  /** The changed mapping; the page normalises it and replaces the old one. */
  change: (mapping: M) => void;
  bind: (slot: BindingSlot) => void;
  /** True while the key reader binds this slot. */
  binding: (slot: BindingSlot) => boolean;
  /** True when the mapping's validation failure names this slot. */
  slotError: (slot: BindingSlot) => boolean;
  pick: (target: PickTarget, fieldLabel: string) => void;
  sceneNames: readonly string[];
}
