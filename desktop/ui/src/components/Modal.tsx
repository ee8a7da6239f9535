// The modal dialog of every view: Escape and a press on the backdrop close it, a press inside the box does not.

import { useEffect, type ReactNode } from 'react';

interface ModalProps {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  width?: number;
  fullScreen?: boolean;
  closeLabel?: string;
  children: ReactNode;
}

export function Modal({ open, title, onClose, width = 460, fullScreen, closeLabel, children }: ModalProps) {
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onClose]);
  if (!open) return null;
  return (
    <div
      role="presentation"
      onMouseDown={(event) => event.target === event.currentTarget && onClose()}
      style={{
        position: 'fixed',
        inset: 0,
        background: 'rgba(0, 0, 0, 0.55)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        zIndex: 1000,
      }}
    >
      <div
        role="dialog"
        aria-modal
        style={{
          width,
          maxWidth: fullScreen ? '96%' : '92%',
          maxHeight: fullScreen ? '94%' : '86%',
          height: fullScreen ? '94%' : undefined,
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
          <button type="button" className="tovix-icon-button" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
            ✕
          </button>
        </div>
        <div style={{ padding: 16, overflow: 'auto' }}>{children}</div>
      </div>
    </div>
  );
}
