// A short bar on the edge of the frame that is physically at the bottom of the phone, so the user sees which way
// the screen is turned.

import type { CSSProperties } from 'react';
import { bottomEdgeOf } from '../calibration/geometry';

export function OrientationBar({ orientation }: { orientation: string }) {
  const edge = bottomEdgeOf(orientation);
  const along = edge === 'top' || edge === 'bottom';
  const place: CSSProperties = along
    ? { left: '50%', marginLeft: -23, width: 46, height: 6, [edge]: 4 }
    : { top: '50%', marginTop: -23, width: 6, height: 46, [edge]: 4 };
  return (
    <div
      data-testid="orientation-bar"
      data-edge={edge}
      style={{
        position: 'absolute',
        ...place,
        borderRadius: 3,
        background: 'var(--accent)',
        boxShadow: '0 0 8px var(--accent)',
        opacity: 0.9,
        pointerEvents: 'none',
      }}
    />
  );
}
