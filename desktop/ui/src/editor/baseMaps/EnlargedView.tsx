// A base map or a guide shown full-screen: one picture fitted whole, or a guide beside the base map it belongs to.

import { useTranslation } from 'react-i18next';
import { BaseMapImage } from '../../components/CachedImage';
import { Modal } from '../../components/Modal';
import { useBaseMaps } from '../../providers/BaseMapsProvider';
import { baseMapLabel } from './sceneBaseMap';

export type Enlarged =
  { kind: 'single'; baseMapId: string } | { kind: 'compare'; guideAssetId: string; baseMapId: string };

const picture = { flex: 1, minWidth: 0, height: '100%', background: 'transparent' } as const;

export function EnlargedView({ view, onClose }: { view: Enlarged | null; onClose: () => void }) {
  const { t } = useTranslation('editor');
  const { byId } = useBaseMaps();
  if (!view) return null;
  const title = view.kind === 'compare' ? t('manage.compareEnlargeTitle') : baseMapLabel(view.baseMapId, byId);
  return (
    <Modal open title={title} onClose={onClose} fullScreen width={2000} closeLabel={t('guide.generate.close')}>
      <div data-testid="enlarged-view" data-kind={view.kind} style={{ display: 'flex', gap: 12, height: '78vh' }}>
        {view.kind === 'compare' && (
          <BaseMapImage
            baseMapId={view.guideAssetId}
            variant="original"
            fit="contain"
            style={picture}
            alt={t('guide.modal.guideColumn')}
          />
        )}
        <BaseMapImage baseMapId={view.baseMapId} variant="original" fit="contain" style={picture} />
      </div>
    </Modal>
  );
}
