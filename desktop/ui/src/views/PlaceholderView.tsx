// The frame of a view whose content is still to come: its heading and what it is for.

import { useTranslation } from 'react-i18next';
import type { View } from '../providers/NavigationProvider';

export function PlaceholderView({ view }: { view: Exclude<View, 'editor'> }) {
  const { t } = useTranslation(view === 'home' ? 'home' : 'nav');
  const [eyebrow, title] = view === 'home' ? [t('eyebrow'), t('title')] : [t(view).toUpperCase(), t(`meta.${view}`)];
  return (
    <section data-testid={`view-${view}`} style={{ padding: 24 }}>
      <div style={{ fontFamily: 'var(--mono)', fontSize: 10.5, letterSpacing: '0.12em', color: 'var(--ink-3)' }}>
        {eyebrow}
      </div>
      <h1 style={{ margin: '6px 0 20px', fontSize: 22, fontWeight: 600, color: 'var(--ink-0)' }}>{title}</h1>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 12 }}>
        {[0, 1, 2].map((i) => (
          <div
            key={i}
            className="tovix-skeleton"
            style={{ height: 120, borderRadius: 'var(--radius-card)', border: '1px solid var(--line)' }}
          />
        ))}
      </div>
    </section>
  );
}
