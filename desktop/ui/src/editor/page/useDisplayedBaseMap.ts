// The base map the canvas shows for a scene: its size from the base-map list and its picture once loaded.

import { useEffect, useState } from 'react';
import { useBaseMaps } from '../../providers/BaseMapsProvider';
import { useMounted } from '../../providers/useListener';
import type { DisplayedBaseMap } from '../canvas/EditorCanvas';

export function useDisplayedBaseMap(id: string | null): DisplayedBaseMap | null {
  const { byId, imageDataUrl } = useBaseMaps();
  const mounted = useMounted();
  const [picture, setPicture] = useState<{ id: string; url: string } | null>(null);
  useEffect(() => {
    if (!id) return;
    imageDataUrl(id, 'original').then(
      (url) => mounted.current && setPicture({ id, url }),
      () => {},
    );
  }, [id, imageDataUrl, mounted]);
  const record = id ? byId(id) : undefined;
  if (!id || !record || typeof record.width !== 'number' || typeof record.height !== 'number') return null;
  return { id, width: record.width, height: record.height, imageUrl: picture?.id === id ? picture.url : null };
}
