// The pictures every view draws from the local image caches: base maps by id and variant, and remote pictures
// (template covers and assets) by cache key. Only the cache's data URL of a picture reaches the page; nothing is
// loaded from the network by the page itself. A picture that fails to decode is fetched once more past the cache.

import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../api/commands';
import logoWhite from '../assets/logo-white.png';
import { useBaseMaps } from '../providers/BaseMapsProvider';
import { centredFill } from './centredFill';

type Fit = 'cover' | 'contain';
type Picture = { kind: 'loading' } | { kind: 'shown'; url: string } | { kind: 'missing' };

// Any other text from a cache is not shown.
const pictureOnly = (dataUrl: unknown) =>
  typeof dataUrl === 'string' && dataUrl.startsWith('data:image/') ? dataUrl : '';

// `fetch` (force) gives a data URL or an empty text; `identity` names what is shown, so a new one starts over.
function useCachedPicture(identity: string, fetch: (force: boolean) => Promise<string>) {
  const [picture, setPicture] = useState<Picture>({ kind: 'loading' });
  const retried = useRef<string | null>(null);
  const latest = useRef(fetch);
  latest.current = fetch;
  const shown = useRef(identity);
  shown.current = identity;

  const load = useCallback((force: boolean) => {
    const forIdentity = shown.current;
    latest.current(force).then(
      (url) => shown.current === forIdentity && setPicture(url ? { kind: 'shown', url } : { kind: 'missing' }),
      () => shown.current === forIdentity && setPicture({ kind: 'missing' }),
    );
  }, []);

  useEffect(() => {
    setPicture({ kind: 'loading' });
    load(false);
  }, [identity, load]);

  const onDecodeError = useCallback(() => {
    if (retried.current === identity) return setPicture({ kind: 'missing' });
    retried.current = identity;
    setPicture({ kind: 'loading' });
    load(true);
  }, [identity, load]);

  return { picture, onDecodeError };
}

function Placeholder({ text }: { text?: string }) {
  return (
    <div
      data-testid="image-placeholder"
      style={{
        ...centredFill,
        flexDirection: 'column',
        gap: 6,
        background: 'var(--surface-2)',
        containerType: 'inline-size',
      }}
    >
      <img
        src={logoWhite}
        alt=""
        style={{ width: 'clamp(22px, 22cqw, 56px)', opacity: 0.48, filter: 'grayscale(1) brightness(0.7)' }}
      />
      {text && <span style={{ fontSize: 11, color: 'var(--ink-3)' }}>{text}</span>}
    </div>
  );
}

interface FrameProps {
  picture: Picture;
  onDecodeError: () => void;
  alt: string;
  fit: Fit;
  missingText?: string;
  style?: CSSProperties;
}

function PictureFrame({ picture, onDecodeError, alt, fit, missingText, style }: FrameProps) {
  return (
    <div style={{ position: 'relative', overflow: 'hidden', background: 'var(--surface-2)', ...style }}>
      {picture.kind === 'shown' ? (
        <img
          src={picture.url}
          alt={alt}
          onError={onDecodeError}
          style={{ width: '100%', height: '100%', objectFit: fit, display: 'block' }}
        />
      ) : (
        <Placeholder text={picture.kind === 'missing' ? missingText : undefined} />
      )}
    </div>
  );
}

interface BaseMapImageProps {
  baseMapId: string;
  variant?: 'thumbnail' | 'original';
  alt?: string;
  style?: CSSProperties;
  fit?: Fit;
}

export function BaseMapImage({ baseMapId, variant = 'thumbnail', alt = '', style, fit = 'cover' }: BaseMapImageProps) {
  const { t } = useTranslation('inbox');
  const { imageDataUrl } = useBaseMaps();
  const cached = useCachedPicture(`${baseMapId}\n${variant}`, async (force) =>
    pictureOnly(await imageDataUrl(baseMapId, variant, force)),
  );
  return <PictureFrame {...cached} alt={alt} fit={fit} missingText={t('preview.unavailable')} style={style} />;
}

interface RemoteImageProps {
  url: string | null | undefined;
  cacheKey: string;
  alt?: string;
  radius?: number;
  height?: number | string;
  fit?: Fit;
}

export function CachedRemoteImage({ url, cacheKey, alt = '', radius = 0, height, fit = 'cover' }: RemoteImageProps) {
  const cached = useCachedPicture(`${cacheKey}\n${url ?? ''}`, async (force) =>
    pictureOnly(((await api.remoteImageCached(cacheKey, url ?? null, force)) as { dataUrl?: unknown } | null)?.dataUrl),
  );
  return <PictureFrame {...cached} alt={alt} fit={fit} style={{ borderRadius: radius, height, width: '100%' }} />;
}
