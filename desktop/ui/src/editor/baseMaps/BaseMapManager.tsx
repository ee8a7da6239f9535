// The dialog where a scene's base maps are managed: guide cards to compare the author's layout with the user's
// own base map and replace it, the scene's base maps, an upload and the inbox. Every change is an edit function
// applied to the document as it is when the change lands: an upload may end after the dialog closed and the user
// edited on, or left the editor, so an upload's end is handed to its owner rather than to the editor.

import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { BaseMapImage } from '../../components/CachedImage';
import { Modal } from '../../components/Modal';
import { sceneGuides, type ConfigDocument, type GuideImage } from '../../profileModel/document';
import { repointGuideImage } from '../../profileModel/documentEdits';
import {
  addBaseMapToScene,
  removeBaseMapFromScene,
  replaceBaseMapInScene,
  setSceneDefaultBaseMap,
} from '../../profileModel/sceneBaseMaps';
import { useBaseMaps } from '../../providers/BaseMapsProvider';
import type { BaseMap } from '../../providers/baseMapRules';
import { UploadDropZone } from '../../upload/UploadDropZone';
import { EnlargedView, type Enlarged } from './EnlargedView';
import type { GuideStatus } from './guideStatus';
import { baseMapLabel, isDeletedBaseMap, isGuideBaseMap, sceneBaseMapIds } from './sceneBaseMap';
import { useGuideStatuses } from './useGuideStatuses';

export interface BaseMapManagerProps {
  open: boolean;
  onClose: () => void;
  config: ConfigDocument;
  sceneId: string | null;
  /** Every document change, as an edit of the document it lands on; null when its scene is gone by then. */
  onEdit: (change: (config: ConfigDocument) => ConfigDocument | null) => void;
  /** An upload starts: the function it gives takes what the upload brought (the new base map, the change of its
   * scene), or null when it failed, whenever it ends, even after the dialog or the editor closed. */
  onUploadStart: () => (landed: SceneUpload | null) => void;
  displayedId: string | null;
  onDisplay: (id: string) => void;
  /** Opened on the guide comparison. */
  comparison: boolean;
}

/** What a finished upload brings to its scene. */
export interface SceneUpload {
  fileName: string;
  baseMapId: string;
  sceneId: string;
  /** The change to the document it lands on; null when the scene is gone by then. */
  edit: (config: ConfigDocument) => ConfigDocument | null;
}

const sectionTitle: CSSProperties = { margin: '0 0 8px', fontSize: 12, fontWeight: 600, color: 'var(--ink-1)' };
const thumbnail: CSSProperties = { width: 96, height: 54, borderRadius: 6, flex: 'none', cursor: 'zoom-in' };

function Section({ title, children, testId }: { title: string; children: ReactNode; testId: string }) {
  return (
    <section data-testid={testId} style={{ marginBottom: 18 }}>
      <h4 style={sectionTitle}>{title}</h4>
      {children}
    </section>
  );
}

/** Base maps to choose from as 16 : 9 thumbnails with their size. */
function BaseMapGrid({ maps, onChoose, testId }: { maps: BaseMap[]; onChoose: (id: string) => void; testId: string }) {
  const { byId } = useBaseMaps();
  return (
    <div
      data-testid={testId}
      style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(110px, 1fr))', gap: 8 }}
    >
      {maps.map((map) => {
        // Each picture is named by its file (or its size without one), to the eye and to a screen reader alike.
        const name = baseMapLabel(map.id, byId);
        const size = `${map.width}×${map.height}`;
        return (
          <button
            key={map.id}
            type="button"
            data-testid="basemap-choice"
            data-basemap-id={map.id}
            aria-label={name === size ? name : `${name} · ${size}`}
            title={name}
            onClick={() => onChoose(map.id)}
            style={{
              padding: 0,
              border: '1px solid var(--line)',
              borderRadius: 6,
              background: 'var(--surface-2)',
              cursor: 'pointer',
              overflow: 'hidden',
              minWidth: 0,
            }}
          >
            <BaseMapImage baseMapId={map.id} style={{ width: '100%', aspectRatio: '16 / 9' }} />
            <span
              data-testid="basemap-choice-name"
              style={{
                display: 'block',
                padding: '2px 4px 0',
                fontSize: 11,
                color: 'var(--ink-1)',
                whiteSpace: 'nowrap',
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                textAlign: 'left',
              }}
            >
              {name}
            </span>
            {name !== size && (
              <span
                style={{
                  display: 'block',
                  padding: '0 4px 2px',
                  fontSize: 10.5,
                  fontFamily: 'var(--mono)',
                  color: 'var(--ink-3)',
                  textAlign: 'left',
                }}
              >
                {size}
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}

interface GuideCardProps {
  guide: GuideImage;
  status: GuideStatus | undefined;
  others: BaseMap[];
  onReplace: (baseMapId: string) => void;
  onUploadStart: (fileName: string) => (record: BaseMap | null) => void;
  onEnlarge: (view: Enlarged) => void;
}

function GuideCard({ guide, status, others, onReplace, onUploadStart, onEnlarge }: GuideCardProps) {
  const { t } = useTranslation('editor');
  const { byId } = useBaseMaps();
  const [replacing, setReplacing] = useState(false);
  const known = byId(guide.sourceBaseMapId) !== undefined;
  const replace = (id: string) => {
    setReplacing(false);
    onReplace(id);
  };
  const column: CSSProperties = { flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 4 };
  return (
    <div
      data-testid="guide-card"
      data-guide-id={guide.id}
      data-status={status}
      style={{ border: '1px solid var(--line)', borderRadius: 8, padding: 10, marginBottom: 8 }}
    >
      <div style={{ display: 'flex', gap: 10 }}>
        <div style={column}>
          <span style={{ fontSize: 11, color: 'var(--ink-2)' }}>{t('guide.modal.guideColumn')}</span>
          <BaseMapImage
            baseMapId={guide.guideAssetId}
            style={{ width: '100%', aspectRatio: '16 / 9', borderRadius: 6 }}
          />
          <Button
            onClick={() =>
              onEnlarge({ kind: 'compare', guideAssetId: guide.guideAssetId, baseMapId: guide.sourceBaseMapId })
            }
          >
            {t('guide.modal.enlarge')}
          </Button>
        </div>
        <div style={column}>
          <span style={{ fontSize: 11, color: 'var(--ink-2)', display: 'flex', gap: 6, alignItems: 'center' }}>
            {t('guide.modal.baseColumn')}
            {status === 'reference' && (
              <span
                data-testid="guide-reference-badge"
                style={{ color: 'var(--warn)', border: '1px solid var(--warn)', borderRadius: 4, padding: '0 4px' }}
              >
                {t('guide.modal.badgeReference')}
              </span>
            )}
          </span>
          {known ? (
            <BaseMapImage
              baseMapId={guide.sourceBaseMapId}
              style={{ width: '100%', aspectRatio: '16 / 9', borderRadius: 6 }}
            />
          ) : (
            <div
              data-testid="guide-base-unavailable"
              style={{
                width: '100%',
                aspectRatio: '16 / 9',
                borderRadius: 6,
                display: 'grid',
                placeItems: 'center',
                background: 'var(--surface-2)',
                fontSize: 11,
                color: 'var(--ink-3)',
              }}
            >
              {t('guide.errors.baseUnavailable')}
            </div>
          )}
          <label style={{ display: 'flex', gap: 6, alignItems: 'center', fontSize: 12 }}>
            <input
              type="checkbox"
              data-testid="guide-replace-toggle"
              checked={replacing}
              onChange={(e) => setReplacing(e.currentTarget.checked)}
            />
            {t('guide.modal.replace')}
          </label>
        </div>
      </div>
      {replacing && (
        <div data-testid="guide-replace" style={{ marginTop: 10, display: 'flex', flexDirection: 'column', gap: 8 }}>
          <UploadDropZone
            compact
            onUploadStart={(fileName) => {
              const ended = onUploadStart(fileName);
              return (record) => {
                if (record) setReplacing(false);
                ended(record);
              };
            }}
          />
          <BaseMapGrid maps={others} onChoose={replace} testId="guide-replace-grid" />
        </div>
      )}
    </div>
  );
}

export function BaseMapManager({
  open,
  onClose,
  config,
  sceneId,
  onEdit,
  onUploadStart,
  displayedId,
  onDisplay,
  comparison,
}: BaseMapManagerProps) {
  const { t } = useTranslation('editor');
  const { basemaps, byId, status } = useBaseMaps();
  const scene = config.scenes.find((s) => s.id === sceneId) ?? null;
  const statuses = useGuideStatuses(scene);
  const [enlarged, setEnlarged] = useState<Enlarged | null>(null);
  const compareSection = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (open && comparison) compareSection.current?.scrollIntoView?.({ block: 'start' });
  }, [open, comparison]);

  if (!open) return null;
  const guides = scene ? sceneGuides(scene) : [];
  const ids = sceneBaseMapIds(scene);
  const offered = basemaps.filter((map) => !isGuideBaseMap(map));
  const addable = offered.filter((map) => !ids.includes(map.id));
  // A change of this scene, as an edit of whatever document it lands on.
  const sceneEdit =
    (target: string, change: (document: ConfigDocument, target: string) => ConfigDocument) =>
    (document: ConfigDocument) => (document.scenes.some((s) => s.id === target) ? change(document, target) : null);
  const edit = (change: (document: ConfigDocument, target: string) => ConfigDocument) => {
    if (!sceneId) return false;
    onEdit(sceneEdit(sceneId, change));
    return true;
  };
  // An upload's end is handed on, not applied here: the dialog, or the editor, may be gone by then.
  const uploadFor =
    (change: (id: string) => (document: ConfigDocument, target: string) => ConfigDocument) => (fileName: string) => {
      const target = sceneId;
      const ended = target ? onUploadStart() : null;
      return (record: BaseMap | null) => {
        if (!ended || !target) return;
        ended(
          record && { fileName, baseMapId: record.id, sceneId: target, edit: sceneEdit(target, change(record.id)) },
        );
      };
    };
  const addAndShow = (id: string) => {
    if (edit((document, target) => addBaseMapToScene(document, target, id))) onDisplay(id);
  };
  const replacing = (guide: GuideImage) => (id: string) => (document: ConfigDocument, target: string) =>
    repointGuideImage(replaceBaseMapInScene(document, target, guide.sourceBaseMapId, id), target, guide.id, id);
  const replaceFor = (guide: GuideImage) => (id: string) => {
    if (edit(replacing(guide)(id))) onDisplay(id);
  };

  return (
    // Escape reaches both dialogs: with an enlarged view open it closes only that.
    <Modal
      open
      title={t('manage.title')}
      onClose={() => (enlarged ? setEnlarged(null) : onClose())}
      width={640}
      closeLabel={t('guide.generate.close')}
    >
      <div data-testid="basemap-manager">
        {guides.length > 0 && (
          <div ref={compareSection}>
            <Section title={t('manage.compare')} testId="manager-guides">
              {guides.map((guide) => (
                <GuideCard
                  key={guide.id}
                  guide={guide}
                  status={statuses[guide.id]}
                  others={offered.filter((map) => map.id !== guide.sourceBaseMapId)}
                  onReplace={replaceFor(guide)}
                  onUploadStart={uploadFor(replacing(guide))}
                  onEnlarge={setEnlarged}
                />
              ))}
              <p style={{ margin: 0, fontSize: 12, color: 'var(--ink-2)' }}>{t('guide.modal.hint')}</p>
            </Section>
          </div>
        )}
        <Section title={t(guides.length > 0 ? 'manage.otherBaseMaps' : 'manage.inScene')} testId="manager-scene">
          {ids.length === 0 ? (
            <p style={{ margin: 0, fontSize: 12, color: 'var(--ink-3)' }}>{t('manage.empty')}</p>
          ) : (
            ids.map((id) => (
              <div
                key={id}
                data-testid="scene-basemap"
                data-basemap-id={id}
                data-displayed={id === displayedId || undefined}
                style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 6 }}
              >
                <div
                  role="button"
                  title={t('manage.enlarge')}
                  onClick={() => setEnlarged({ kind: 'single', baseMapId: id })}
                  style={thumbnail}
                >
                  <BaseMapImage baseMapId={id} style={{ width: '100%', height: '100%', borderRadius: 6 }} />
                </div>
                <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', fontSize: 12 }}>
                  {isDeletedBaseMap(id, byId, status) ? t('basemap.deleted') : baseMapLabel(id, byId)}
                </span>
                {scene?.defaultBaseMapId === id ? (
                  <span style={{ fontFamily: 'var(--mono)', fontSize: 11, color: 'var(--accent)' }}>
                    {t('manage.default')}
                  </span>
                ) : (
                  <Button onClick={() => edit((document, target) => setSceneDefaultBaseMap(document, target, id))}>
                    {t('manage.makeDefault')}
                  </Button>
                )}
                <Button variant={id === displayedId ? 'active' : 'default'} onClick={() => onDisplay(id)}>
                  {t('manage.show')}
                </Button>
                <Button
                  variant="danger"
                  onClick={() => edit((document, target) => removeBaseMapFromScene(document, target, id))}
                >
                  {t('manage.remove')}
                </Button>
              </div>
            ))
          )}
        </Section>
        <Section title={t('manage.upload')} testId="manager-upload">
          <UploadDropZone
            compact
            onUploadStart={uploadFor((id) => (document, target) => addBaseMapToScene(document, target, id))}
          />
        </Section>
        <Section title={t('manage.fromInbox')} testId="manager-inbox">
          {addable.length > 0 ? (
            <BaseMapGrid maps={addable} onChoose={addAndShow} testId="inbox-grid" />
          ) : (
            status === 'ready' && (
              <p data-testid="inbox-none" style={{ margin: 0, fontSize: 12, color: 'var(--ink-3)' }}>
                {t(offered.length === 0 ? 'manage.inboxEmpty' : 'manage.inboxAllAdded')}
              </p>
            )
          )}
        </Section>
      </div>
      <EnlargedView view={enlarged} onClose={() => setEnlarged(null)} />
    </Modal>
  );
}
