// The inbox: upload base-map screenshots, see them grouped by resolution (guide images folded apart), add one to a
// profile's scene or delete it, with a confirmation when scenes still use it.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { DialogButtons, Modal } from '../../components/Modal';
import { useBaseMaps } from '../../providers/BaseMapsProvider';
import { resolutionGroups, type BaseMap } from '../../providers/baseMapRules';
import { errorCode } from '../../common/errorText';
import { byteSizeText, sizeText } from '../../common/formatters';
import { useRelativeTime } from '../../common/useRelativeTime';
import { accentBadgeStyle } from '../parts';
import { AddToSceneDialog } from './AddToSceneDialog';
import { BaseMapImage } from '../../components/CachedImage';
import { UploadDropZone } from '../../upload/UploadDropZone';

interface Confirmation {
  id: string;
  count: number;
}

function referenceCount(rejection: unknown): number {
  const details = (rejection as { details?: { referenceCount?: unknown } } | null)?.details;
  return typeof details?.referenceCount === 'number' ? details.referenceCount : 0;
}

function BaseMapCard({
  map,
  latest,
  guide,
  onAdd,
  onDelete,
}: {
  map: BaseMap;
  latest: boolean;
  guide: boolean;
  onAdd: () => void;
  onDelete: () => void;
}) {
  const { t, i18n } = useTranslation('inbox');
  const timeAgo = useRelativeTime();
  const name = map.originalFilename || t('untitled');
  const details = [
    sizeText(map.width ?? 0, map.height ?? 0),
    byteSizeText(map.sizeBytes ?? 0, i18n.language),
    timeAgo(map.createdAt),
  ];
  return (
    <div
      data-testid="basemap-card"
      data-basemap-id={map.id}
      style={{
        background: 'var(--surface-1)',
        border: '1px solid var(--line)',
        borderRadius: 'var(--radius-card)',
        overflow: 'hidden',
      }}
    >
      <BaseMapImage baseMapId={map.id} alt={name} style={{ aspectRatio: '16 / 9', width: '100%' }} />
      <div style={{ padding: 10, display: 'flex', flexDirection: 'column', gap: 6 }}>
        {/* The badge stands beside the name, clear of the picture it would otherwise hide a corner of. */}
        <span style={{ display: 'flex', alignItems: 'center', gap: 6, minWidth: 0 }}>
          <span
            title={name}
            data-testid="basemap-name"
            style={{
              color: 'var(--ink-0)',
              whiteSpace: 'nowrap',
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              minWidth: 0,
            }}
          >
            {name}
          </span>
          {latest && (
            <span data-testid="basemap-latest" style={{ flex: 'none', ...accentBadgeStyle }}>
              {t('latest')}
            </span>
          )}
        </span>
        {/* One line: a narrow card shortens the last detail rather than breaking "39 KB" or "27 seconds ago". */}
        <span
          data-testid="basemap-details"
          title={details.join(' · ')}
          style={{
            fontFamily: 'var(--mono)',
            fontSize: 11,
            color: 'var(--ink-2)',
            whiteSpace: 'nowrap',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
          }}
        >
          {details.map((detail, at) => (
            <span key={at} style={{ marginLeft: at === 0 ? 0 : 8 }}>
              {detail}
            </span>
          ))}
        </span>
        <div style={{ display: 'flex', gap: 6 }}>
          {!guide && <Button onClick={onAdd}>{t('addToScene.open')}</Button>}
          <Button variant="danger" onClick={onDelete}>
            {t('delete')}
          </Button>
        </div>
      </div>
    </div>
  );
}

const cardWidth = 220;
const cardGap = 12;

function Groups({
  maps,
  guide,
  onAdd,
  onDelete,
}: {
  maps: BaseMap[];
  guide: boolean;
  onAdd: (id: string) => void;
  onDelete: (id: string) => void;
}) {
  const { t } = useTranslation('inbox');
  // Groups of a few cards stand side by side, each as wide as its cards want, so a window of any width is used
  // rather than one card per row.
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', columnGap: 24 }}>
      {resolutionGroups(maps).map((group) => (
        <section
          key={group.key}
          data-testid="resolution-group"
          data-resolution={group.key}
          style={{
            marginTop: 16,
            flex: `0 1 ${group.items.length * (cardWidth + cardGap) - cardGap}px`,
            minWidth: cardWidth,
          }}
        >
          <h3 style={{ margin: '0 0 8px', fontSize: 12, fontFamily: 'var(--mono)', color: 'var(--ink-1)' }}>
            {t('resolution', { w: group.width, h: group.height })}{' '}
            <span style={{ color: 'var(--ink-3)' }}>{group.items.length}</span>
          </h3>
          <div
            style={{
              display: 'grid',
              gridTemplateColumns: `repeat(auto-fill, minmax(${cardWidth}px, 1fr))`,
              gap: cardGap,
            }}
          >
            {group.items.map((map, at) => (
              <BaseMapCard
                key={map.id}
                map={map}
                latest={at === 0}
                guide={guide}
                onAdd={() => onAdd(map.id)}
                onDelete={() => onDelete(map.id)}
              />
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

export function InboxView() {
  const { t } = useTranslation('inbox');
  const { status, basemaps, guideBasemaps, reload, remove } = useBaseMaps();
  const [guidesOpen, setGuidesOpen] = useState(false);
  const [adding, setAdding] = useState<string | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  // The confirmation whose deletion runs: its end closes that confirmation only, not one opened since.
  const [deleting, setDeleting] = useState<Confirmation | null>(null);

  const startDelete = (id: string) => {
    remove(id, false).catch((err) => {
      if (errorCode(err) === 'basemap_in_use') setConfirmation({ id, count: referenceCount(err) });
    });
  };
  const confirmDelete = async () => {
    const mine = confirmation;
    if (!mine) return;
    setDeleting(mine);
    try {
      await remove(mine.id, true);
      setConfirmation((open) => (open === mine ? null : open));
    } catch {
      // The dialog stays open for another try.
    } finally {
      setDeleting((running) => (running === mine ? null : running));
    }
  };

  return (
    <section data-testid="view-inbox" style={{ padding: '24px 28px' }}>
      <header style={{ display: 'flex', alignItems: 'flex-end', justifyContent: 'space-between', marginBottom: 16 }}>
        <div>
          <h1 style={{ margin: 0, fontSize: 22, fontWeight: 600, color: 'var(--ink-0)' }}>{t('title')}</h1>
          <p style={{ margin: '4px 0 0', color: 'var(--ink-2)' }}>{t('subtitle')}</p>
        </div>
        <Button onClick={() => void reload()}>{t('reload')}</Button>
      </header>
      <UploadDropZone />
      {status === 'loading' && <p style={{ color: 'var(--ink-2)' }}>{t('loading')}</p>}
      {status === 'error' && <p style={{ color: 'var(--err)' }}>{t('loadError')}</p>}
      {status === 'ready' && basemaps.length === 0 && guideBasemaps.length === 0 && (
        <p style={{ color: 'var(--ink-2)' }}>{t('empty')}</p>
      )}
      <Groups maps={basemaps} guide={false} onAdd={setAdding} onDelete={startDelete} />
      {guideBasemaps.length > 0 && (
        <div style={{ marginTop: 24 }}>
          <button
            type="button"
            data-testid="guide-fold"
            aria-expanded={guidesOpen}
            onClick={() => setGuidesOpen((open) => !open)}
            style={{
              display: 'flex',
              width: '100%',
              alignItems: 'center',
              gap: 10,
              padding: '8px 10px',
              font: 'inherit',
              textAlign: 'left',
              background: 'var(--surface-1)',
              color: 'var(--ink-0)',
              border: '1px solid var(--line)',
              borderRadius: 'var(--radius-card)',
              cursor: 'pointer',
            }}
          >
            <strong>{t('guideImages.title')}</strong>
            <span style={{ color: 'var(--ink-3)' }}>{guideBasemaps.length}</span>
            <span style={{ flex: 1, fontSize: 12, color: 'var(--ink-2)' }}>{t('guideImages.subtitle')}</span>
            <span style={{ color: 'var(--accent)' }}>
              {guidesOpen ? t('guideImages.collapse') : t('guideImages.expand')}
            </span>
          </button>
          {guidesOpen && <Groups maps={guideBasemaps} guide onAdd={setAdding} onDelete={startDelete} />}
        </div>
      )}
      {adding && <AddToSceneDialog key={adding} baseMapId={adding} onClose={() => setAdding(null)} />}
      <Modal
        open={confirmation !== null}
        title={t('deleteConfirm.title')}
        onClose={() => setConfirmation(null)}
        width={420}
      >
        <p style={{ margin: '0 0 16px', color: 'var(--ink-1)' }}>
          {confirmation && confirmation.count > 0
            ? t('deleteConfirm.inUse', { count: confirmation.count })
            : t('deleteConfirm.body')}
        </p>
        <DialogButtons>
          <Button onClick={() => setConfirmation(null)}>{t('deleteConfirm.cancel')}</Button>
          <Button
            variant="danger"
            disabled={deleting !== null && deleting === confirmation}
            onClick={() => void confirmDelete()}
          >
            {deleting !== null && deleting === confirmation ? t('deleteConfirm.deleting') : t('deleteConfirm.confirm')}
          </Button>
        </DialogButtons>
      </Modal>
    </section>
  );
}
