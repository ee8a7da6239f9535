// Small building blocks shared by the maintenance views: a titled card, a label–value row, a tag, a callout, a switch
// and a text field; and the accent badge of the library's and the inbox's cards. Styles only; no behaviour of their own.

import type { CSSProperties, InputHTMLAttributes, ReactNode } from 'react';

export type Tone = 'ok' | 'warn' | 'err' | 'accent' | 'grey' | 'secondary';
export const toneColour: Record<Tone, string> = {
  ok: 'var(--ok)',
  warn: 'var(--warn)',
  err: 'var(--err)',
  accent: 'var(--accent)',
  grey: 'var(--ink-3)',
  secondary: 'var(--ink-2)',
};

export function Card({
  title,
  aside,
  children,
  testId,
}: {
  title?: ReactNode;
  aside?: ReactNode;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <section
      data-testid={testId}
      style={{
        border: '1px solid var(--line)',
        borderRadius: 'var(--radius-card)',
        background: 'var(--surface-1)',
        padding: 14,
        marginBottom: 14,
      }}
    >
      {(title || aside) && (
        <div
          style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 8, marginBottom: 8 }}
        >
          <h2 style={{ margin: 0, fontSize: 13, fontWeight: 600, color: 'var(--ink-0)' }}>{title}</h2>
          {aside}
        </div>
      )}
      {children}
    </section>
  );
}

export const Note = ({
  children,
  tone = 'secondary',
  style,
}: {
  children: ReactNode;
  tone?: Tone;
  style?: CSSProperties;
}) => <p style={{ margin: '4px 0', fontSize: 12, color: toneColour[tone], ...style }}>{children}</p>;

export const Row = ({ label, children }: { label: ReactNode; children: ReactNode }) => (
  <div
    style={{
      display: 'flex',
      justifyContent: 'space-between',
      gap: 12,
      padding: '4px 0',
      borderBottom: '1px solid var(--line)',
      fontSize: 12,
    }}
  >
    <span style={{ color: 'var(--ink-2)' }}>{label}</span>
    <span style={{ color: 'var(--ink-0)', textAlign: 'right', wordBreak: 'break-all' }}>{children}</span>
  </div>
);

export const Tag = ({ children, tone = 'grey' }: { children: ReactNode; tone?: Tone }) => (
  <span
    style={{
      fontFamily: 'var(--mono)',
      fontSize: 10,
      letterSpacing: '0.06em',
      padding: '1px 6px',
      borderRadius: 3,
      border: `1px solid ${toneColour[tone]}`,
      color: toneColour[tone],
    }}
  >
    {children}
  </span>
);

/** A filled badge in the accent colour that marks one card of a list: the current profile, the latest base map. */
export const accentBadgeStyle = {
  fontFamily: 'var(--mono)',
  fontSize: 10,
  padding: '1px 6px',
  borderRadius: 'var(--radius-pill)',
  background: 'var(--accent)',
  color: '#000',
} as const;

export function Callout({ title, children, tone = 'accent' }: { title: ReactNode; children?: ReactNode; tone?: Tone }) {
  return (
    <div
      style={{
        borderLeft: `3px solid ${toneColour[tone]}`,
        background: 'var(--surface-2)',
        padding: '8px 10px',
        margin: '10px 0',
        borderRadius: 4,
      }}
    >
      <div style={{ fontWeight: 600, fontSize: 12, color: toneColour[tone] }}>{title}</div>
      {children && <div style={{ fontSize: 12, color: 'var(--ink-1)', marginTop: 2 }}>{children}</div>}
    </div>
  );
}

export function Switch({ on, onChange, label }: { on: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      title={label}
      onClick={() => onChange(!on)}
      style={{
        width: 34,
        height: 18,
        borderRadius: 9,
        border: '1px solid var(--line)',
        background: on ? 'var(--accent)' : 'var(--surface-2)',
        position: 'relative',
        cursor: 'pointer',
        padding: 0,
        flex: 'none',
      }}
    >
      <span
        style={{
          position: 'absolute',
          top: 2,
          left: on ? 18 : 2,
          width: 12,
          height: 12,
          borderRadius: '50%',
          background: on ? '#000' : 'var(--ink-2)',
        }}
      />
    </button>
  );
}

export function Field({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <label style={{ display: 'block', margin: '8px 0', fontSize: 12, color: 'var(--ink-2)' }}>
      <span style={{ display: 'block', marginBottom: 3 }}>{label}</span>
      {children}
    </label>
  );
}

export const TextInput = ({
  style,
  invalid,
  ...rest
}: InputHTMLAttributes<HTMLInputElement> & { invalid?: boolean }) => (
  <input
    {...rest}
    style={{
      width: '100%',
      boxSizing: 'border-box',
      height: 28,
      padding: '0 8px',
      borderRadius: 'var(--radius-control)',
      border: `1px solid ${invalid ? 'var(--err)' : 'var(--line)'}`,
      background: 'var(--surface-2)',
      color: 'var(--ink-0)',
      font: 'inherit',
      ...style,
    }}
  />
);

// A fold-out section: "▸"/"▾" and its label; the content shows while open.
export function Toggle({
  open,
  onToggle,
  label,
  aside,
}: {
  open: boolean;
  onToggle: () => void;
  label: ReactNode;
  aside?: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-expanded={open}
      onClick={onToggle}
      style={{
        background: 'none',
        border: 'none',
        padding: '4px 0',
        color: 'var(--ink-1)',
        cursor: 'pointer',
        font: 'inherit',
        fontSize: 12,
        display: 'flex',
        gap: 6,
        alignItems: 'baseline',
      }}
    >
      <span>{open ? '▾' : '▸'}</span>
      <span>{label}</span>
      {aside && <span style={{ color: 'var(--ink-3)' }}>{aside}</span>}
    </button>
  );
}

// The top of a view: its title and notes on the left, its actions on the right.
export function ViewHeader({
  title,
  children,
  actions,
}: {
  title: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <div
      style={{ display: 'flex', alignItems: 'flex-start', justifyContent: 'space-between', gap: 12, marginBottom: 14 }}
    >
      <div>
        <h1 style={{ margin: 0, fontSize: 22, fontWeight: 600, color: 'var(--ink-0)' }}>{title}</h1>
        {children}
      </div>
      {actions && <span style={{ display: 'flex', gap: 6 }}>{actions}</span>}
    </div>
  );
}
