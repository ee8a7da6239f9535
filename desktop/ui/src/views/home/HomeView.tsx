// The home view ("Device panel"): the connected phone or bridge, the bound profile, recent profiles, the first
// templates and the community group.

import { useTranslation } from 'react-i18next';
import { TemplateImportDialog } from '../library/TemplateLibrary';
import { BoundProfile } from './BoundProfile';
import { CommunityCard } from './CommunityCard';
import { DeviceCard } from './DeviceCard';
import { RecentProfiles } from './RecentProfiles';
import { TemplateSection } from './TemplateSection';

export function HomeView() {
  const { t } = useTranslation('home');
  return (
    <section data-testid="view-home" style={{ padding: 24, display: 'flex', flexDirection: 'column', gap: 18 }}>
      <header>
        <div style={{ fontFamily: 'var(--mono)', fontSize: 10.5, letterSpacing: '0.12em', color: 'var(--ink-3)' }}>
          {t('eyebrow')}
        </div>
        <h1 style={{ margin: '6px 0 0', fontSize: 22, fontWeight: 600, color: 'var(--ink-0)' }}>{t('title')}</h1>
      </header>
      <DeviceCard />
      <BoundProfile />
      <RecentProfiles />
      <TemplateSection importDialog={TemplateImportDialog} />
      <CommunityCard />
    </section>
  );
}
