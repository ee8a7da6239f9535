// The editor's keyboard shortcuts: Ctrl+S saves as the Save button does; Ctrl+Z undoes the last document edit and
// Ctrl+Shift+Z (or Ctrl+Y) redoes it. A text field keeps its own undo, and nothing is taken while a dialog (the key
// reader among them) is open over the editor.

import { useEffect, useRef } from 'react';

export type EditorShortcut = 'save' | 'undo' | 'redo';

const textTypes = new Set(['text', 'search', 'number', 'email', 'password', 'url', 'tel', '']);

/** A field whose own undo Ctrl+Z belongs to. Sliders, boxes and buttons have none. */
export function hasOwnUndo(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return textTypes.has(target.type);
  return target instanceof HTMLElement && target.isContentEditable;
}

/** Which shortcut a key press is, if any. */
export function editorShortcut(
  event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>,
): EditorShortcut | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  // By the key's place, so a keyboard layout that moves the letters keeps the shortcuts where the hand knows them.
  const letter = event.code.startsWith('Key') ? event.code.slice(3).toLowerCase() : event.key.toLowerCase();
  if (letter === 's' && !event.shiftKey) return 'save';
  if (letter === 'z') return event.shiftKey ? 'redo' : 'undo';
  if (letter === 'y' && !event.shiftKey) return 'redo';
  return null;
}

export function useEditorShortcuts(on: (shortcut: EditorShortcut) => void, enabled: boolean): void {
  const handler = useRef(on);
  handler.current = on;
  useEffect(() => {
    if (!enabled) return;
    const onKey = (event: KeyboardEvent) => {
      const shortcut = editorShortcut(event);
      if (!shortcut) return;
      // Ctrl+S never reaches the browser's own "save page", wherever it was pressed.
      if (shortcut === 'save') event.preventDefault();
      if (document.querySelector('[role=dialog]')) return;
      if (shortcut === 'save' ? event.repeat : hasOwnUndo(event.target)) return;
      event.preventDefault();
      handler.current(shortcut);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enabled]);
}
