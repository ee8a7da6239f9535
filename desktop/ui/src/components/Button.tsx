// The button primitives of every view.

import type { ButtonHTMLAttributes, CSSProperties, ReactNode } from 'react';

type Variant = 'default' | 'primary' | 'danger' | 'active';

const variants: Record<Variant, CSSProperties> = {
  default: { background: 'var(--surface-2)', color: 'var(--ink-0)', border: '1px solid var(--line)' },
  primary: { background: 'var(--accent)', color: '#000', border: '1px solid var(--accent)', fontWeight: 600 },
  danger: { background: 'transparent', color: 'var(--err)', border: '1px solid var(--err)' },
  active: { background: 'var(--accent-tint)', color: 'var(--accent)', border: '1px solid var(--accent)' },
};

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: Variant;
  children: ReactNode;
}

// A primary or active button that cannot be pressed yet is drawn whole in grey: the accent colours faded to 40 %
// are too faint to read what the button will do once it can.
const disabledPrimary: CSSProperties = {
  background: 'var(--surface-3)',
  color: 'var(--ink-2)',
  border: '1px solid var(--line)',
  fontWeight: 600,
};

export function Button({ variant = 'default', style, disabled, ...rest }: ButtonProps) {
  const greyed = disabled && (variant === 'primary' || variant === 'active');
  return (
    <button
      type="button"
      disabled={disabled}
      style={{
        height: 26,
        padding: '0 12px',
        borderRadius: 'var(--radius-control)',
        font: 'inherit',
        cursor: disabled ? 'not-allowed' : 'pointer',
        opacity: disabled && !greyed ? 0.4 : 1,
        whiteSpace: 'nowrap',
        ...(greyed ? disabledPrimary : variants[variant]),
        ...style,
      }}
      {...rest}
    />
  );
}

interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  active?: boolean;
  children: ReactNode;
}

export function IconButton({ active, style, className, ...rest }: IconButtonProps) {
  return (
    <button
      type="button"
      className={['tovix-icon-button', className].filter(Boolean).join(' ')}
      style={{ background: active ? 'var(--accent-tint)' : undefined, ...style }}
      {...rest}
    />
  );
}

const dotColours = {
  grey: 'var(--ink-3)',
  warn: 'var(--warn)',
  ok: 'var(--ok)',
  accent: 'var(--accent)',
  err: 'var(--err)',
};
export type DotColour = keyof typeof dotColours;

export function StatusDot({ colour, glow }: { colour: DotColour; glow?: boolean }) {
  const c = dotColours[colour];
  return (
    <span
      aria-hidden
      style={{
        display: 'inline-block',
        width: 6,
        height: 6,
        borderRadius: '50%',
        background: c,
        boxShadow: glow ? `0 0 6px ${c}` : undefined,
        flex: 'none',
      }}
    />
  );
}

export const Caption = ({ children, style }: { children: ReactNode; style?: CSSProperties }) => (
  <span style={{ fontFamily: 'var(--mono)', fontSize: 10.5, letterSpacing: '0.06em', color: 'var(--ink-2)', ...style }}>
    {children}
  </span>
);

export const Divider = () => <div style={{ height: 1, background: 'var(--line)', margin: '12px 0' }} />;

export const Skeleton = ({ width = '100%', height = 12 }: { width?: number | string; height?: number | string }) => (
  <div className="tovix-skeleton" style={{ width, height, borderRadius: 'var(--radius-control)' }} />
);
