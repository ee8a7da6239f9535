// The right end of the editor's footer: the displayed base map's size, a choice among the scene's base maps and
// the way into the base-map manager.

import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { fieldStyle } from '../../components/fieldStyle';
import type { Scene } from '../../profileModel/document';
import { useBaseMaps } from '../../providers/BaseMapsProvider';
import { baseMapLabel, isDeletedBaseMap, sceneBaseMapIds } from './sceneBaseMap';
import { Options } from '../../components/Options';

export interface BaseMapSelectorProps {
  scene: Scene | null;
  displayedId: string | null;
  onDisplay: (id: string) => void;
  onManage: () => void;
}

export function BaseMapSelector({ scene, displayedId, onDisplay, onManage }: BaseMapSelectorProps) {
  const { t } = useTranslation('editor');
  const { byId, status } = useBaseMaps();
  const ids = sceneBaseMapIds(scene);
  const displayed = displayedId ? byId(displayedId) : undefined;
  // A deleted base map is said in words, with a way to another.
  const gone = (id: string) => isDeletedBaseMap(id, byId, status);
  const label = (id: string) => (gone(id) ? t('basemap.deleted') : baseMapLabel(id, byId));
  // A choice whose only entry is the loss would say it a second time beside the words that already do.
  const choice = ids.length > 1 || (ids.length === 1 && !gone(ids[0]));
  return (
    <div data-testid="basemap-selector" style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 12 }}>
      {displayed && typeof displayed.width === 'number' && typeof displayed.height === 'number' && (
        <span data-testid="basemap-size" style={{ fontFamily: 'var(--mono)', color: 'var(--ink-2)' }}>
          {t('basemap.calibration', { w: displayed.width, h: displayed.height })}
        </span>
      )}
      {ids.length === 0 ? (
        <span style={{ color: 'var(--ink-3)' }}>{t('basemap.none')}</span>
      ) : (
        choice && (
          <select
            data-testid="basemap-select"
            aria-label={t('basemap.manage')}
            value={displayedId ?? ''}
            onChange={(event) => onDisplay(event.currentTarget.value)}
            style={{ ...fieldStyle, height: 26, maxWidth: 220 }}
          >
            <Options values={ids} label={label} />
          </select>
        )
      )}
      {displayedId && gone(displayedId) ? (
        <>
          <span data-testid="basemap-deleted" role="status" style={{ color: 'var(--warn)' }}>
            {t('basemap.deleted')}
          </span>
          <Button variant="active" data-testid="basemap-pick-another" onClick={onManage}>
            {t('basemap.pickAnother')}
          </Button>
        </>
      ) : (
        <Button disabled={!scene} onClick={onManage}>
          {t('basemap.manage')}
        </Button>
      )}
    </div>
  );
}
