// One numbered step of the pairing dialog: its number in a circle, its title and status, and its content. A step
// that can be folded flips open and shut on a click of its heading.

import { forwardRef, type CSSProperties, type ReactNode } from 'react';

interface StepCardProps {
  number: number;
  title: ReactNode;
  status?: ReactNode;
  /** Absent for a step that is always open. */
  foldable?: { open: boolean; onToggle: () => void };
  highlighted?: boolean;
  testId?: string;
  children: ReactNode;
}

const circle: CSSProperties = {
  width: 20,
  height: 20,
  borderRadius: '50%',
  border: '1px solid var(--accent)',
  color: 'var(--accent)',
  display: 'inline-flex',
  alignItems: 'center',
  justifyContent: 'center',
  fontSize: 11,
  fontFamily: 'var(--mono)',
  flex: 'none',
};

export const StepCard = forwardRef<HTMLElement, StepCardProps>(function StepCard(
  { number, title, status, foldable, highlighted, testId, children },
  ref,
) {
  const open = foldable ? foldable.open : true;
  const heading = (
    <>
      <span style={circle}>{number}</span>
      <strong style={{ fontSize: 13, color: 'var(--ink-0)', flex: 1, textAlign: 'left' }}>{title}</strong>
      {status && <span style={{ fontSize: 11, color: 'var(--ok)' }}>{status}</span>}
      {foldable && (
        <span aria-hidden style={{ color: 'var(--ink-2)' }}>
          {open ? '▾' : '▸'}
        </span>
      )}
    </>
  );
  const headingStyle: CSSProperties = { display: 'flex', alignItems: 'center', gap: 8, width: '100%' };
  return (
    <section
      ref={ref}
      data-testid={testId}
      data-open={open}
      data-highlighted={highlighted ? true : undefined}
      style={{
        border: `1px solid ${highlighted ? 'var(--accent)' : 'var(--line)'}`,
        outline: highlighted ? '2px solid var(--accent)' : 'none',
        borderRadius: 'var(--radius-card)',
        background: 'var(--surface-2)',
        padding: 12,
        transition: 'outline-color 0.3s',
      }}
    >
      {foldable ? (
        <button
          type="button"
          aria-expanded={open}
          onClick={foldable.onToggle}
          style={{
            ...headingStyle,
            background: 'none',
            border: 'none',
            padding: 0,
            cursor: 'pointer',
            font: 'inherit',
          }}
        >
          {heading}
        </button>
      ) : (
        <div style={headingStyle}>{heading}</div>
      )}
      {open && <div style={{ marginTop: 10, display: 'flex', flexDirection: 'column', gap: 8 }}>{children}</div>}
    </section>
  );
});
