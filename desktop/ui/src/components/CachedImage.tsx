// Pictures from the program's local image caches: a base map of the identity, or a remote picture (a template
// cover) kept under a cache key. Only the cache's data URL reaches the page; nothing is loaded from the network
// by the page itself.

import { useEffect, useState, type CSSProperties } from 'react';
import { basemapCachedImage, remoteImageCached } from '../api/commands';
import { useNativeLanguage } from '../providers/useNativeLanguage';

interface CachedImage {
  dataUrl: string;
}

function useCached(load: (() => Promise<unknown>) | null, key: string): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!load) return;
    let gone = false;
    load().then(
      (answer) => {
        const dataUrl = (answer as CachedImage | null)?.dataUrl;
        // Only pictures are shown; any other text from the cache is ignored.
        if (!gone && typeof dataUrl === 'string' && dataUrl.startsWith('data:image/')) setUrl(dataUrl);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
    // The key names what is loaded; a new load function for the same picture does not load it again.
  }, [key]);
  return url;
}

const cover: CSSProperties = { position: 'absolute', inset: 0, width: '100%', height: '100%', objectFit: 'cover' };

export function BaseMapImage({ baseMapId, variant = 'thumbnail' }: { baseMapId: string; variant?: 'thumbnail' | 'original' }) {
  const language = useNativeLanguage();
  const url = useCached(() => basemapCachedImage(baseMapId, variant, language.current), `${baseMapId}/${variant}`);
  return url ? <img src={url} alt="" draggable={false} style={cover} /> : null;
}

export function RemoteImage({ cacheKey, url }: { cacheKey: string; url: string | null }) {
  const shown = useCached(url ? () => remoteImageCached(cacheKey, url, false) : null, cacheKey);
  return shown ? <img src={shown} alt="" draggable={false} style={cover} /> : null;
}
