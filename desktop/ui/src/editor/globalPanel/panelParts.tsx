// The building blocks of the global settings panel: section headings, labelled rows with their small tag, and
// a row of exclusive choices.

import { useTranslation } from 'react-i18next';
import type { ReactNode } from 'react';
import { Caption } from '../../components/Button';

export const Section = ({ title, children }: { title?: string; children: ReactNode }) => (
  <section
    style={{
      display: 'flex',
      flexDirection: 'column',
      gap: 10,
      paddingBottom: 14,
      borderBottom: '1px solid var(--line)',
    }}
  >
    {title && <Caption style={{ color: 'var(--ink-1)', fontWeight: 600 }}>{title}</Caption>}
    {children}
  </section>
);

export function FieldRow({ label, tag, children }: { label: ReactNode; tag: string; children?: ReactNode }) {
  const { t } = useTranslation('editor');
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      <div style={{ display: 'flex', alignItems: 'baseline', justifyContent: 'space-between', gap: 8 }}>
        <span style={{ fontSize: 12, color: 'var(--ink-1)' }}>{label}</span>
        <Caption style={{ fontSize: 9.5, color: 'var(--ink-3)' }}>
          {t(`fieldTags.${tag}`, { defaultValue: tag })}
        </Caption>
      </div>
      {children}
    </div>
  );
}

export const Hint = ({ children }: { children: ReactNode }) => (
  <p style={{ margin: 0, fontSize: 11, lineHeight: 1.45, color: 'var(--ink-2)' }}>{children}</p>
);

interface ChoicesProps<T extends string | number> {
  label: string;
  options: readonly T[];
  value: T;
  textOf: (option: T) => string;
  onChoose: (option: T) => void;
  /** Lays the choices out in a grid of this many columns instead of one wrapping row. */
  columns?: number;
}

export function Choices<T extends string | number>({
  label,
  options,
  value,
  textOf,
  onChoose,
  columns,
}: ChoicesProps<T>) {
  const layout = columns
    ? { display: 'grid', gridTemplateColumns: `repeat(${columns}, 1fr)` }
    : { display: 'flex', flexWrap: 'wrap' as const };
  return (
    <div role="group" aria-label={label} style={{ ...layout, gap: 4 }}>
      {options.map((option) => {
        const active = option === value;
        return (
          <button
            key={option}
            type="button"
            aria-pressed={active}
            data-choice={option}
            onClick={() => onChoose(option)}
            style={{
              flex: '1 1 auto',
              height: 26,
              padding: '0 8px',
              font: 'inherit',
              fontSize: 11.5,
              borderRadius: 'var(--radius-control)',
              border: `1px solid ${active ? 'var(--accent)' : 'var(--line)'}`,
              background: active ? 'var(--accent-tint)' : 'var(--surface-2)',
              color: active ? 'var(--accent)' : 'var(--ink-1)',
              cursor: 'pointer',
              whiteSpace: 'nowrap',
            }}
          >
            {textOf(option)}
          </button>
        );
      })}
    </div>
  );
}
