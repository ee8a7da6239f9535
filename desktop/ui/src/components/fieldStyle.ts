// The look of text fields and selects in the views' forms.

export const fieldStyle = {
  height: 30,
  padding: '0 10px',
  background: 'var(--surface-2)',
  color: 'var(--ink-0)',
  border: '1px solid var(--line)',
  borderRadius: 'var(--radius-control)',
  font: 'inherit',
} as const;
