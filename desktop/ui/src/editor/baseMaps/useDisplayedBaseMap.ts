// The displayed base map of a scene as the canvas draws it: its size from the provider's record and its
// "original" picture once the cache has it.

import { useEffect, useState } from 'react';
import type { Scene } from '../../profileModel/document';
import { useBaseMaps } from '../../providers/BaseMapsProvider';
import type { DisplayedBaseMap } from '../canvas/EditorCanvas';
import { displayedBaseMapId, type DisplayChoices } from './sceneBaseMap';

export function useDisplayedBaseMap(scene: Scene | null | undefined, choices: DisplayChoices): DisplayedBaseMap | null {
  const { byId, imageDataUrl } = useBaseMaps();
  const id = displayedBaseMapId(scene, choices);
  const [picture, setPicture] = useState<{ id: string; url: string } | null>(null);

  useEffect(() => {
    if (!id) return;
    let current = true;
    imageDataUrl(id, 'original').then(
      // Only a picture from the cache is drawn.
      (url) => current && setPicture(url.startsWith('data:image/') ? { id, url } : null),
      () => current && setPicture(null),
    );
    return () => {
      current = false;
    };
  }, [id, imageDataUrl]);

  if (!id) return null;
  const record = byId(id);
  // Without a known size the canvas keeps its 16 × 9 frame.
  return {
    id,
    width: typeof record?.width === 'number' ? record.width : 0,
    height: typeof record?.height === 'number' ? record.height : 0,
    imageUrl: picture?.id === id ? picture.url : null,
  };
}
