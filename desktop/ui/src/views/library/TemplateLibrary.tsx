// The template library: official templates by category, one template's detail with its guide images, and the
// import that copies it into a new profile of the user's.

import { useEffect, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../../api/commands';
import { Button } from '../../components/Button';
import { DialogButtons, DialogError, Modal } from '../../components/Modal';
import { fieldStyle } from '../../components/fieldStyle';
import { useBaseMaps } from '../../providers/BaseMapsProvider';
import { useProfiles } from '../../providers/ProfilesProvider';
import { useMounted } from '../../providers/useListener';
import { useNativeLanguage } from '../../providers/useNativeLanguage';
import { errorCode, errorText } from '../../common/errorText';
import { CachedRemoteImage } from '../../components/CachedImage';
import { ChannelChips } from '../../components/ChannelChip';
import {
  guideAssets,
  previewSceneCount,
  templateCategories,
  templateCompatible,
  type TemplateAsset,
  type TemplateDetail,
  type TemplateSummary,
} from './templateRules';
import { templateAssetKey, templateCoverKey } from './templateKeys';

interface TemplateLibraryProps {
  open: boolean;
  initialSlug?: string | null;
  onClose: () => void;
  onImported: (profileId: string) => void;
}

type Listing = { kind: 'loading' } | { kind: 'failed' } | { kind: 'ready'; templates: TemplateSummary[] };
type Opened = { kind: 'loading' } | { kind: 'failed'; code: string } | { kind: 'ready'; template: TemplateDetail };

const activate = (run: () => void) => (event: KeyboardEvent) => {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  run();
};

function TemplateCard({ template, onOpen }: { template: TemplateSummary; onOpen: () => void }) {
  const { t } = useTranslation('library');
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="template-card"
      data-slug={template.slug}
      onClick={onOpen}
      onKeyDown={activate(onOpen)}
      style={{
        position: 'relative',
        background: 'var(--surface-2)',
        border: '1px solid var(--line)',
        borderRadius: 'var(--radius-card)',
        overflow: 'hidden',
        cursor: 'pointer',
      }}
    >
      <CachedRemoteImage
        url={template.coverThumbnailUrl}
        cacheKey={templateCoverKey(template.slug, template.updatedAt)}
        height={96}
      />
      {!templateCompatible(template) && (
        <span
          data-testid="template-incompatible"
          style={{
            position: 'absolute',
            top: 6,
            right: 6,
            width: 18,
            height: 18,
            borderRadius: '50%',
            background: 'var(--err)',
            color: '#fff',
            fontWeight: 700,
            fontSize: 12,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          !
        </span>
      )}
      <div style={{ padding: 8, display: 'flex', flexDirection: 'column', gap: 6 }}>
        <strong style={{ color: 'var(--ink-0)', fontSize: 12.5 }}>{template.title}</strong>
        <span style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
          <ChannelChips channels={template.channels} />
          <span style={{ fontSize: 11, color: 'var(--ink-2)' }}>
            {t('templates.assets', { n: template.assetCount ?? 0, count: template.assetCount ?? 0 })}
          </span>
        </span>
      </div>
    </div>
  );
}

function GuideGallery({
  template,
  assets,
  onClose,
}: {
  template: TemplateDetail;
  assets: TemplateAsset[];
  onClose: () => void;
}) {
  const { t } = useTranslation('library');
  const [enlarged, setEnlarged] = useState<TemplateAsset | null>(null);
  return (
    <Modal open title={t('templates.guideGallery')} onClose={onClose} fullScreen width={1200}>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(180px, 1fr))', gap: 10 }}>
        {assets.map((asset) => (
          <div
            key={asset.assetKey}
            role="button"
            tabIndex={0}
            title={t('templates.guideEnlarge')}
            onClick={() => setEnlarged(asset)}
            onKeyDown={activate(() => setEnlarged(asset))}
            style={{ cursor: 'zoom-in' }}
          >
            <CachedRemoteImage
              url={asset.thumbnailUrl}
              cacheKey={templateAssetKey(template.slug, template.updatedAt, asset.assetKey, 'thumbnail')}
              height={120}
              radius={6}
            />
          </div>
        ))}
      </div>
      {enlarged && (
        <Modal open title={t('templates.guideEnlarge')} onClose={() => setEnlarged(null)} fullScreen width={1600}>
          <CachedRemoteImage
            url={enlarged.originalUrl ?? enlarged.thumbnailUrl}
            cacheKey={templateAssetKey(template.slug, template.updatedAt, enlarged.assetKey, 'original')}
            height="100%"
            fit="contain"
          />
        </Modal>
      )}
    </Modal>
  );
}

function TemplateDetailView({
  template,
  onBack,
  onImported,
}: {
  template: TemplateDetail;
  onBack: () => void;
  onImported: (id: string) => void;
}) {
  const { t } = useTranslation('library');
  const { importTemplate } = useProfiles();
  const { reload } = useBaseMaps();
  const mounted = useMounted();
  const [name, setName] = useState(template.title);
  const [importing, setImporting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [galleryOpen, setGalleryOpen] = useState(false);
  const compatible = templateCompatible(template);
  const guides = guideAssets(template);
  const firstAsset = guides[0] ?? template.assets?.[0];

  // The answer belongs to this opening of the template: once it is closed (or left with Back), the new profile
  // simply shows in the library and nothing else moves.
  const run = async () => {
    setImporting(true);
    setFailure(null);
    try {
      const detail = await importTemplate(template.slug, name.trim() || template.title);
      void reload();
      if (mounted.current) onImported(detail.id);
    } catch (err) {
      if (!mounted.current) return;
      setFailure(
        errorCode(err) === 'client_update_required' ? t('templates.updateRequired') : t('templates.importFailed'),
      );
      setImporting(false);
    }
  };

  return (
    <div
      data-testid="template-detail"
      data-slug={template.slug}
      style={{ display: 'flex', flexDirection: 'column', gap: 10 }}
    >
      {firstAsset ? (
        <CachedRemoteImage
          url={firstAsset.thumbnailUrl}
          cacheKey={templateAssetKey(template.slug, template.updatedAt, firstAsset.assetKey, 'thumbnail')}
          height={160}
          radius={6}
        />
      ) : (
        <CachedRemoteImage
          url={template.coverThumbnailUrl}
          cacheKey={templateCoverKey(template.slug, template.updatedAt)}
          height={160}
          radius={6}
        />
      )}
      {guides.length > 0 && (
        <div>
          <Button onClick={() => setGalleryOpen(true)}>{t('templates.viewAllGuides', { n: guides.length })}</Button>
          <p style={{ margin: '4px 0 0', fontSize: 11, color: 'var(--ink-2)' }}>{t('templates.guideGalleryHint')}</p>
        </div>
      )}
      <h3 style={{ margin: 0, color: 'var(--ink-0)' }}>{template.title}</h3>
      {template.description && <p style={{ margin: 0, color: 'var(--ink-1)' }}>{template.description}</p>}
      <span style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 12, color: 'var(--ink-2)' }}>
        <ChannelChips channels={template.channels} />
        <span>
          {t('templates.assets', { n: template.assetCount ?? 0, count: template.assetCount ?? 0 })}
          {' · '}
          {t('templates.scenes', { count: previewSceneCount(template) })}
        </span>
      </span>
      {!compatible && <p style={{ margin: 0, color: 'var(--err)' }}>{t('templates.updateRequired')}</p>}
      <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
        {t('templates.importNameLabel')}
        <input
          data-testid="template-import-name"
          value={name}
          disabled={!compatible || importing}
          onChange={(event) => setName(event.target.value)}
          style={fieldStyle}
        />
      </label>
      {failure && <DialogError>{failure}</DialogError>}
      <DialogButtons>
        <Button onClick={onBack}>{t('templates.back')}</Button>
        <Button variant="primary" disabled={!compatible || importing || name.trim() === ''} onClick={() => void run()}>
          {importing ? t('templates.importing') : t('templates.import')}
        </Button>
      </DialogButtons>
      {galleryOpen && <GuideGallery template={template} assets={guides} onClose={() => setGalleryOpen(false)} />}
    </div>
  );
}

export function TemplateLibrary({ open, initialSlug, onClose, onImported }: TemplateLibraryProps) {
  const { t, i18n } = useTranslation('library');
  const language = useNativeLanguage();
  const [category, setCategory] = useState<string | null>(null);
  const [listing, setListing] = useState<Listing>({ kind: 'loading' });
  const [slug, setSlug] = useState<string | null>(null);
  const [opened, setOpened] = useState<Opened>({ kind: 'loading' });

  useEffect(() => {
    if (open) setSlug(initialSlug ?? null);
  }, [open, initialSlug]);

  useEffect(() => {
    if (!open) return;
    let current = true;
    setListing({ kind: 'loading' });
    api.profileTemplatesList(language.current, category ? { category } : {}).then(
      (templates) => current && setListing({ kind: 'ready', templates: (templates as TemplateSummary[] | null) ?? [] }),
      () => current && setListing({ kind: 'failed' }),
    );
    return () => {
      current = false;
    };
  }, [open, category, language]);

  useEffect(() => {
    if (!open || slug === null) return;
    let current = true;
    setOpened({ kind: 'loading' });
    api.profileTemplateGet(slug, language.current).then(
      (template) => current && setOpened({ kind: 'ready', template: template as TemplateDetail }),
      (err) => current && setOpened({ kind: 'failed', code: errorCode(err) }),
    );
    return () => {
      current = false;
    };
  }, [open, slug, language]);

  const close = () => {
    setSlug(null);
    setCategory(null);
    onClose();
  };

  const pill = (value: string | null, label: string) => (
    <Button
      key={label}
      variant={category === value ? 'active' : 'default'}
      onClick={() => setCategory(value)}
      style={{ borderRadius: 'var(--radius-pill)' }}
    >
      {label}
    </Button>
  );

  return (
    <Modal open={open} title={t('templates.title')} onClose={close} width={slug === null ? 720 : 560}>
      <div data-testid="template-library">
        {slug === null ? (
          <>
            <p style={{ margin: '0 0 10px', color: 'var(--ink-1)' }}>{t('templates.subtitle')}</p>
            <div style={{ display: 'flex', gap: 6, marginBottom: 12 }}>
              {pill(null, t('templates.allCategories'))}
              {templateCategories.map((c) => pill(c, t(`templates.category.${c}`)))}
            </div>
            {listing.kind === 'loading' && <p style={{ color: 'var(--ink-2)' }}>{t('templates.loading')}</p>}
            {listing.kind === 'failed' && <p style={{ color: 'var(--err)' }}>{errorText(i18n, 'unknown')}</p>}
            {listing.kind === 'ready' && listing.templates.length === 0 && (
              <p style={{ color: 'var(--ink-2)' }}>{t('templates.empty')}</p>
            )}
            {listing.kind === 'ready' && listing.templates.length > 0 && (
              <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(200px, 1fr))', gap: 10 }}>
                {listing.templates.map((template) => (
                  <TemplateCard key={template.slug} template={template} onOpen={() => setSlug(template.slug)} />
                ))}
              </div>
            )}
          </>
        ) : opened.kind === 'loading' ? (
          <p style={{ color: 'var(--ink-2)' }}>{t('templates.loading')}</p>
        ) : opened.kind === 'failed' ? (
          <div>
            <p role="alert" style={{ color: 'var(--err)' }}>
              {opened.code === 'client_update_required' ? t('templates.updateRequired') : errorText(i18n, opened.code)}
            </p>
            <Button onClick={() => setSlug(null)}>{t('templates.back')}</Button>
          </div>
        ) : (
          <TemplateDetailView
            key={opened.template.slug}
            template={opened.template}
            onBack={() => setSlug(null)}
            onImported={(id) => {
              close();
              onImported(id);
            }}
          />
        )}
      </div>
    </Modal>
  );
}

export interface TemplateImportDialogProps {
  slug: string;
  onClose: () => void;
  // The new profile, already the active one.
  onImported: (profileId: string) => void;
}

// The library's dialog opened on one template, for the home view's template cards.
export const TemplateImportDialog = ({ slug, onClose, onImported }: TemplateImportDialogProps) => (
  <TemplateLibrary open initialSlug={slug} onClose={onClose} onImported={onImported} />
);
