// A mapping drawn on the phone frame as the running window shows it: a ring at its position with the label of its
// first shortcut, larger for the kinds that cover an area (a joystick, an aiming or free-look circle).

import { useTranslation } from 'react-i18next';
import { keyLabel } from '../mapping/keyNames';

interface MappingLike {
  mappingType?: unknown;
  position?: { x?: unknown; y?: unknown };
  shortcuts?: { keyName?: unknown }[];
  shortcut?: { keyName?: unknown };
  isShow?: unknown;
}

const areaKinds = new Set(['Dpad', 'Aiming', 'FreeLook']);

export function MappingGlyph({ mapping }: { mapping: unknown }) {
  const { i18n } = useTranslation();
  const m = (mapping ?? {}) as MappingLike;
  const x = typeof m.position?.x === 'number' ? m.position.x : null;
  const y = typeof m.position?.y === 'number' ? m.position.y : null;
  if (x === null || y === null || m.isShow === false) return null;
  const name = m.shortcuts?.[0]?.keyName ?? m.shortcut?.keyName;
  const size = areaKinds.has(String(m.mappingType)) ? 56 : 30;
  return (
    <div
      data-testid="mapping-glyph"
      style={{
        position: 'absolute',
        left: `${x}%`,
        top: `${y}%`,
        width: size,
        height: size,
        transform: 'translate(-50%, -50%)',
        borderRadius: '50%',
        border: '2px solid var(--accent)',
        background: 'rgba(0, 0, 0, 0.45)',
        color: 'var(--ink-0)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        fontFamily: 'var(--mono)',
        fontSize: 11,
        pointerEvents: 'none',
      }}
    >
      {keyLabel(typeof name === 'string' ? name : null, i18n)}
    </div>
  );
}
