// The draggable command points of the selected Macro: labelled tap points per list, and mouse outlines where the
// mouse is freed.

import type { PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { MacroMapping } from '../../profileModel/document';
import type { CommandRef } from '../../profileModel/macro';
import { handleTooltipValues, macroHandles, type MacroHandle } from './macroHandles';
import { glyphDiameter } from '../../phoneScreen/glyphGeometry';
import { MouseDrawing } from '../../phoneScreen/MouseDrawing';

interface Props {
  macro: MacroMapping;
  s: number;
  onHandleDown: (ref: CommandRef, event: ReactPointerEvent<HTMLDivElement>) => void;
}

function HandleFace({ handle, s }: { handle: MacroHandle; s: number }) {
  if (handle.kind === 'mouse')
    return (
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', opacity: 0.75 }}>
        <MouseDrawing mark={null} colour={handle.colour} height={(18 * s * 34) / 24} />
        {handle.label && (
          <span style={{ fontFamily: 'var(--mono)', fontSize: 9 * s, fontWeight: 700, color: handle.colour }}>
            {handle.label}
          </span>
        )}
      </div>
    );
  return (
    <div
      style={{
        padding: `${2 * s}px ${5 * s}px`,
        background: `color-mix(in oklch, ${handle.colour}, transparent 80%)`,
        border: `${Math.max(1, s)}px ${handle.dashed ? 'dashed' : 'solid'} ${handle.colour}`,
        borderRadius: 4 * s,
        fontFamily: 'var(--mono)',
        fontWeight: 700,
        fontSize: 9 * s,
        color: handle.colour,
        whiteSpace: 'nowrap',
      }}
    >
      {handle.label}
    </div>
  );
}

export function MacroHandlesLayer({ macro, s, onHandleDown }: Props) {
  const { t } = useTranslation('editor');
  const glyphRadius = glyphDiameter(macro.mappingType, s) / 2;
  return (
    <>
      {macroHandles(macro).map((handle) => {
        const values = handleTooltipValues(handle);
        const shift = 9 * s * handle.stackIndex;
        // Beside the glyph: from its disc's right edge, a gap as wide as the description's under it.
        const beside = handle.onGlyph ? `${glyphRadius + 4 * s}px` : '-50%';
        const { stateIndex, listKey, commandIndex } = handle.ref;
        return (
          <div
            key={`${stateIndex}/${listKey}/${commandIndex}`}
            data-testid="macro-handle"
            data-label={handle.label}
            title={t('macroOverlay.tooltip', { ...values, list: t(`mapping.macro.${values.list}`) })}
            onPointerDown={(event) => {
              if (event.button !== 0) return;
              event.stopPropagation();
              onHandleDown(handle.ref, event);
            }}
            onClick={(event) => event.stopPropagation()}
            style={{
              position: 'absolute',
              left: `${handle.point.x}%`,
              top: `${handle.point.y}%`,
              transform: `translate(calc(${beside} + ${shift}px), calc(-50% + ${shift}px))`,
              zIndex: 4,
              cursor: 'grab',
              touchAction: 'none',
            }}
          >
            <HandleFace handle={handle} s={s} />
          </div>
        );
      })}
    </>
  );
}
