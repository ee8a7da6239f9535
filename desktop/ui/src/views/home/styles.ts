// Shared looks of the home view's sections.

import type { CSSProperties } from 'react';

export const card: CSSProperties = {
  background: 'var(--surface-1)',
  border: '1px solid var(--line)',
  borderRadius: 'var(--radius-card)',
};

export const sectionTitle: CSSProperties = { margin: 0, fontSize: 13, fontWeight: 600, color: 'var(--ink-0)' };

export const linkButton: CSSProperties = {
  background: 'none',
  border: 'none',
  padding: 0,
  color: 'var(--accent)',
  font: 'inherit',
  cursor: 'pointer',
};

export const cardGrid: CSSProperties = { display: 'grid', gridTemplateColumns: 'repeat(3, minmax(0, 1fr))', gap: 12 };
