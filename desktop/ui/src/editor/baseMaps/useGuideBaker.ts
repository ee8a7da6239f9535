// Bakes guides with the page's own canvas, the base-map provider's pictures and upload, and the page's style.

import { useCallback } from 'react';
import { useTranslation } from 'react-i18next';
import type { ConfigDocument, Scene } from '../../profileModel/document';
import { useBaseMaps } from '../../providers/BaseMapsProvider';
import type { BaseMap } from '../../providers/baseMapRules';
import { bakeGuide, type BakedGuide } from './bakeGuide';
import { pageBakeDeps } from './pageBake';

/** Bakes one scene's guide on one of its base maps; the document gives the profile's channels. */
export type GuideBaker = (scene: Scene, baseMap: BaseMap, document: ConfigDocument) => Promise<BakedGuide>;

export function useGuideBaker(): GuideBaker {
  const { imageDataUrl, upload } = useBaseMaps();
  const { t, i18n } = useTranslation('editor');
  return useCallback<GuideBaker>(
    (scene, baseMap, document) => {
      const typeName = (type: string) => (i18n.exists(`types.${type}`, { ns: 'editor' }) ? t(`types.${type}`) : type);
      const channels = Array.isArray(document.channels) ? document.channels : [];
      return bakeGuide(scene, baseMap, pageBakeDeps({ baseMaps: { imageDataUrl, upload }, channels, typeName, i18n }));
    },
    [imageDataUrl, upload, t, i18n],
  );
}
