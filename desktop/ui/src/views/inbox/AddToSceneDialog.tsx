// Adds one base map to a scene of a chosen profile: the profile's document gets the map through the scene edit and
// is saved on the version it was read at, with one more try after a version conflict.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { DialogButtons, DialogError, Modal } from '../../components/Modal';
import { fieldStyle } from '../../components/fieldStyle';
import { useProfiles } from '../../providers/ProfilesProvider';
import { useMounted } from '../../providers/useListener';
import { baseVersionOf, documentForSceneEdit, documentOf, type ProfileDetail } from '../../providers/profileRules';
import { errorCode, errorText } from '../../common/errorText';
import type { ConfigDocument } from '../../profileModel/document';
import { addBaseMapToScene } from '../../profileModel/sceneBaseMaps';
import { NamedOptions } from '../../components/Options';

export function AddToSceneDialog({ baseMapId, onClose }: { baseMapId: string; onClose: () => void }) {
  const { t, i18n } = useTranslation('inbox');
  const { profiles, getDetail, save } = useProfiles();
  const sorted = [...profiles].sort((a, b) => (a.name ?? '').localeCompare(b.name ?? ''));
  const [profileId, setProfileId] = useState<string>(sorted[0]?.id ?? '');
  const [detail, setDetail] = useState<ProfileDetail | null>(null);
  const [loading, setLoading] = useState(false);
  const [sceneId, setSceneId] = useState('');
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Read, not depended on: a new language or a fresher profile list must not read the profile again over the scene
  // the user chose.
  const latest = useRef({ getDetail, i18n });
  latest.current = { getDetail, i18n };

  useEffect(() => {
    if (!profileId) return;
    let current = true;
    setDetail(null);
    setSceneId('');
    setError(null);
    setLoading(true);
    latest.current.getDetail(profileId).then(
      (read) => {
        if (!current) return;
        setDetail(read);
        setSceneId(documentOf(read).scenes[0]?.id ?? '');
        setLoading(false);
      },
      () => {
        if (!current) return;
        setError(errorText(latest.current.i18n, 'not_found'));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [profileId]);

  const scenes = detail ? documentOf(detail).scenes : [];

  // The answer belongs to this opening of the dialog: once it is closed, the base map is simply in the scene, and a
  // dialog opened since for another base map stays as it is.
  const mounted = useMounted();
  const add = async () => {
    setAdding(true);
    setError(null);
    let read = detail;
    for (let attempt = 0; attempt < 2; attempt++) {
      try {
        read = read ?? (await getDetail(profileId));
      } catch {
        setError(errorText(i18n, 'not_found'));
        return setAdding(false);
      }
      try {
        await save(
          profileId,
          baseVersionOf(read),
          addBaseMapToScene(documentForSceneEdit(read) as ConfigDocument, sceneId, baseMapId),
        );
        if (mounted.current) onClose();
        return;
      } catch (err) {
        if (attempt === 0 && errorCode(err) === 'version_conflict') {
          read = null;
          continue;
        }
        setError(errorText(i18n, err));
        return setAdding(false);
      }
    }
  };

  return (
    <Modal open title={t('addToScene.title')} onClose={onClose} width={420}>
      <div data-testid="add-to-scene" style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
        {sorted.length === 0 ? (
          <p style={{ margin: 0, color: 'var(--ink-1)' }}>{t('addToScene.noProfiles')}</p>
        ) : (
          <>
            <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
              {t('addToScene.profile')}
              <select value={profileId} onChange={(e) => setProfileId(e.target.value)} style={fieldStyle}>
                <NamedOptions items={sorted} />
              </select>
            </label>
            <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
              {t('addToScene.scene')}
              <select
                value={sceneId}
                disabled={loading || scenes.length === 0}
                onChange={(e) => setSceneId(e.target.value)}
                style={fieldStyle}
              >
                <NamedOptions items={scenes} />
              </select>
            </label>
            {detail && scenes.length === 0 && (
              <p style={{ margin: 0, color: 'var(--warn)' }}>{t('addToScene.noScenes')}</p>
            )}
          </>
        )}
        {error && <DialogError>{error}</DialogError>}
        <DialogButtons>
          <Button onClick={onClose}>{t('addToScene.cancel')}</Button>
          <Button
            variant="primary"
            disabled={adding || sorted.length === 0 || scenes.length === 0 || !sceneId}
            onClick={() => void add()}
          >
            {adding ? t('addToScene.adding') : t('addToScene.confirm')}
          </Button>
        </DialogButtons>
      </div>
    </Modal>
  );
}
