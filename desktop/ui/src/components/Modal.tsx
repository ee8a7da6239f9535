// The modal dialog of every view: Escape and a press on the backdrop close it, a press inside the box does not.
// Dialogs open above each other (a confirmation over the dialog that asked for it), so one Escape closes only the
// topmost: the open dialogs form a stack, and one window listener closes the one opened last. A dialog that is not
// this component (the update dialog) stands in the same stack, with what Escape does to it.

import { useEffect, useRef, type CSSProperties, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { Icon } from './Icon';
import { useOpeningGuard } from './openingGuard';

const openDialogs: Array<{ close: () => void }> = [];

function onEscape(event: KeyboardEvent) {
  if (event.key === 'Escape') openDialogs[openDialogs.length - 1]?.close();
}

function pushDialog(entry: { close: () => void }): () => void {
  if (openDialogs.length === 0) window.addEventListener('keydown', onEscape);
  openDialogs.push(entry);
  return () => {
    const at = openDialogs.indexOf(entry);
    if (at >= 0) openDialogs.splice(at, 1);
    if (openDialogs.length === 0) window.removeEventListener('keydown', onEscape);
  };
}

/**
 * A press that closes a dialog: one on the backdrop itself, and the first of its clicks. A press that counts on from
 * an earlier click (the second half of a double click on the button that opened the dialog) began before the
 * dialog was there to be dismissed.
 */
export const isBackdropPress = (event: ReactMouseEvent) => event.target === event.currentTarget && event.detail <= 1;

/** Puts a dialog on the stack while `open`; Escape calls the newest `onEscape` while it is the topmost one. */
export function useDialogStack(open: boolean, onEscape: () => void): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    if (!open) return;
    return pushDialog({ close: () => escape.current() });
  }, [open]);
}

interface ModalProps {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  width?: number;
  /** A dialog whose steps differ in length keeps one height; a longer step scrolls inside it. */
  steadyHeight?: number;
  fullScreen?: boolean;
  /** Above every other dialog, the update dialog too: the question before the window closes. */
  topmost?: boolean;
  closeLabel?: string;
  children: ReactNode;
}

/**
 * A dialog's backdrop, box and title bar, which `Modal` and the update dialog share. `close` is the title bar's close
 * button; a dialog that may not be dismissed at the moment gives none.
 */
export function DialogFrame({
  guard,
  layer,
  shade,
  testId,
  onBackdropPress,
  box,
  title,
  close,
  children,
}: {
  guard: ReturnType<typeof useOpeningGuard>;
  layer: number;
  shade: string;
  testId?: string;
  onBackdropPress: () => void;
  box: Pick<CSSProperties, 'width' | 'maxWidth' | 'maxHeight' | 'height'>;
  title: ReactNode;
  close?: { label?: string; onClose: () => void };
  children: ReactNode;
}) {
  return (
    <div
      role="presentation"
      data-testid={testId}
      {...guard.handlers}
      onMouseDown={(event) => isBackdropPress(event) && onBackdropPress()}
      style={{
        position: 'fixed',
        inset: 0,
        background: shade,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        zIndex: layer,
      }}
    >
      <div
        role="dialog"
        aria-modal
        aria-disabled={guard.guarding || undefined}
        style={{
          ...box,
          display: 'flex',
          flexDirection: 'column',
          background: 'var(--surface-1)',
          border: '1px solid var(--line)',
          borderRadius: 'var(--radius-card)',
          boxShadow: '0 18px 48px rgba(0, 0, 0, 0.5)',
        }}
      >
        <div
          style={{
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'space-between',
            padding: '10px 14px',
            borderBottom: '1px solid var(--line)',
          }}
        >
          <strong style={{ fontSize: 13, color: 'var(--ink-0)' }}>{title}</strong>
          {close && (
            <button
              type="button"
              className="tovix-icon-button"
              aria-label={close.label}
              title={close.label}
              onClick={close.onClose}
            >
              <Icon name="close" size={13} />
            </button>
          )}
        </div>
        {children}
      </div>
    </div>
  );
}

export function Modal({
  open,
  title,
  onClose,
  width = 460,
  steadyHeight,
  fullScreen,
  topmost,
  closeLabel,
  children,
}: ModalProps) {
  // The newest close handler, so a parent that passes a new function each render keeps the dialog's place.
  useDialogStack(open, onClose);
  const guard = useOpeningGuard(open);
  if (!open) return null;
  return (
    <DialogFrame
      guard={guard}
      layer={topmost ? 1200 : 1000}
      shade="rgba(0, 0, 0, 0.55)"
      onBackdropPress={onClose}
      box={{
        width,
        maxWidth: fullScreen ? '96%' : '92%',
        maxHeight: fullScreen ? '94%' : '86%',
        height: fullScreen ? '94%' : steadyHeight,
      }}
      title={title}
      close={{ label: closeLabel, onClose }}
    >
      <div
        style={{
          padding: 16,
          overflow: 'auto',
          flex: steadyHeight ? 1 : undefined,
          display: steadyHeight ? 'flex' : undefined,
          flexDirection: 'column',
        }}
      >
        {children}
      </div>
    </DialogFrame>
  );
}

/** A dialog's row of actions, at its right; `style` adds to the row's own (a margin, most often). */
export function DialogButtons({ style, children }: { style?: CSSProperties; children: ReactNode }) {
  return <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, ...style }}>{children}</div>;
}

/** A failure told in a dialog: in the error colour, and read out as it shows. */
export function DialogError({ children }: { children: ReactNode }) {
  return (
    <p role="alert" style={{ margin: 0, color: 'var(--err)' }}>
      {children}
    </p>
  );
}
