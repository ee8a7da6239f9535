// The first official templates, read again whenever the page language changes; hidden when there are none.

import { useEffect, useState, type ComponentType } from 'react';
import { useTranslation } from 'react-i18next';
import { profileTemplatesList } from '../../api/commands';
import { Skeleton } from '../../components/Button';
import { CachedRemoteImage } from '../../components/CachedImage';
import { useNavigation } from '../../providers/NavigationProvider';
import { nativeLanguage } from '../../common/language';
import { templateCoverKey } from '../library/templateKeys';
import type { TemplateImportDialogProps } from '../library/TemplateLibrary';
import { activateKeys, CoverLogo } from './RecentProfiles';
import { card, cardGrid, linkButton, sectionTitle } from './styles';

export interface TemplateSummary {
  slug: string;
  title: string;
  category?: string | null;
  coverThumbnailUrl?: string | null;
  updatedAt?: string | null;
}

export function TemplateSection({
  importDialog: ImportDialog,
}: {
  importDialog: ComponentType<TemplateImportDialogProps> | null;
}) {
  const { t, i18n } = useTranslation('home');
  const { openTemplateLibrary, openEditor } = useNavigation();
  const [templates, setTemplates] = useState<TemplateSummary[] | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const language = nativeLanguage(i18n.language);

  useEffect(() => {
    let gone = false;
    setTemplates(null);
    profileTemplatesList(language).then(
      (answer) => !gone && setTemplates(Array.isArray(answer) ? (answer as TemplateSummary[]) : []),
      () => !gone && setTemplates([]),
    );
    return () => {
      gone = true;
    };
  }, [language]);

  if (templates !== null && templates.length === 0) return null;
  const open = (slug: string) => (ImportDialog ? setChosen(slug) : openTemplateLibrary());
  return (
    <section data-testid="home-templates" style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <div style={{ display: 'flex', alignItems: 'baseline', justifyContent: 'space-between' }}>
        <h2 style={sectionTitle}>{t('templates')}</h2>
        <button type="button" style={linkButton} onClick={openTemplateLibrary}>
          {t('viewAllTemplates')}
        </button>
      </div>
      <div style={cardGrid}>
        {templates === null
          ? [0, 1, 2].map((i) => <Skeleton key={i} height={132} />)
          : templates.slice(0, 3).map((template) => (
              <div
                key={template.slug}
                role="button"
                tabIndex={0}
                data-testid="home-template"
                onClick={() => open(template.slug)}
                onKeyDown={(event) => activateKeys(event, () => open(template.slug))}
                style={{ ...card, overflow: 'hidden', cursor: 'pointer' }}
              >
                <div style={{ position: 'relative', height: 84, background: 'var(--canvas-bg)' }}>
                  {template.coverThumbnailUrl ? (
                    <CachedRemoteImage
                      cacheKey={templateCoverKey(template.slug, template.updatedAt)}
                      url={template.coverThumbnailUrl}
                      height="100%"
                    />
                  ) : (
                    <CoverLogo />
                  )}
                </div>
                <div style={{ padding: '10px 12px' }}>
                  <strong
                    style={{
                      display: 'block',
                      color: 'var(--ink-0)',
                      overflow: 'hidden',
                      textOverflow: 'ellipsis',
                      whiteSpace: 'nowrap',
                    }}
                  >
                    {template.title}
                  </strong>
                  <span
                    style={{
                      fontFamily: 'var(--mono)',
                      fontSize: 10.5,
                      letterSpacing: '0.08em',
                      color: 'var(--ink-3)',
                    }}
                  >
                    {(template.category ?? '').toUpperCase()}
                  </span>
                </div>
              </div>
            ))}
      </div>
      {ImportDialog && chosen && (
        <ImportDialog
          slug={chosen}
          onClose={() => setChosen(null)}
          onImported={(profileId) => {
            setChosen(null);
            openEditor(profileId, 'home');
          }}
        />
      )}
    </section>
  );
}
