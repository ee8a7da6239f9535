// A dialog that opens under the pointer takes no click in its first moments: the second click of a double click on
// the button that opened it (or a click aimed at what stood there before) would otherwise land on whatever button
// of the dialog lies under the pointer. Clicks from the keyboard (Enter, Space: no click count) still act.

import { useLayoutEffect, useState, type SyntheticEvent } from 'react';

export const openingGuardMs = 500;

type PointerLike = SyntheticEvent & { detail?: number };

/**
 * While `open` has just turned true: `guarding` (the dialog is shown as not yet taking input, which also makes
 * automated clicks wait) and capture-phase handlers for the dialog's root that swallow pointer presses and clicks.
 */
export function useOpeningGuard(open: boolean) {
  const [guarding, setGuarding] = useState(false);
  // Before the first paint: the dialog is never seen taking clicks.
  useLayoutEffect(() => {
    if (!open) return;
    setGuarding(true);
    const timer = setTimeout(() => setGuarding(false), openingGuardMs);
    return () => {
      clearTimeout(timer);
      setGuarding(false);
    };
  }, [open]);
  const stop = (event: SyntheticEvent) => {
    event.preventDefault();
    event.stopPropagation();
  };
  // Pointer events come only from a pointer; a click with no count comes from the keyboard and is let through.
  const pointer = (event: SyntheticEvent) => guarding && stop(event);
  const mouse = (event: PointerLike) => guarding && event.detail !== 0 && stop(event);
  return {
    guarding,
    handlers: {
      onPointerDownCapture: pointer,
      onPointerUpCapture: pointer,
      onMouseDownCapture: mouse,
      onMouseUpCapture: mouse,
      onClickCapture: mouse,
      onDoubleClickCapture: mouse,
    },
  };
}
