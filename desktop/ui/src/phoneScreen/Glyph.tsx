// One mapping drawn on the phone's screen: its reach, its ring styled by how the trigger fires, and a disc with
// its key (or a mouse drawing). The editor drags it; the mapping window shows it read-only.

import type { CSSProperties, PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { readPoint, type Mapping } from '../profileModel/document';
import './canvas.css';
import { glyphMouseMark, glyphText, ringDash, ringStyle } from './glyphFace';
import { glyphFontSize, glyphGeometry } from './glyphGeometry';
import { MouseDrawing } from './MouseDrawing';
import { lookOf } from './mappingTypes';

/** A point of no size at the mapping's place, in percent of the frame, that what it holds is drawn around. */
function anchoredAt(position: { x: number; y: number }, zIndex: number): CSSProperties {
  return {
    position: 'absolute',
    left: `${position.x}%`,
    top: `${position.y}%`,
    width: 0,
    height: 0,
    zIndex,
    pointerEvents: 'none',
  };
}

export interface GlyphProps {
  mapping: Mapping;
  selected: boolean;
  pulse: boolean;
  conflict: boolean;
  frameWidth: number;
  frameHeight: number;
  /** Without it the glyph does not take the pointer. */
  onPointerDown?: (event: ReactPointerEvent<HTMLDivElement>) => void;
}

const mix = (colour: string, transparent: number) => `color-mix(in oklch, ${colour}, transparent ${transparent}%)`;

/** A circle centred in an SVG box of `size`. */
function Circle({ size, r, ...style }: { size: number; r: number } & Record<string, unknown>) {
  return <circle cx={size / 2} cy={size / 2} r={r} fill="none" {...style} />;
}

function ReachLayer({
  mapping,
  colour,
  frameWidth,
  frameHeight,
}: Omit<GlyphProps, 'selected' | 'pulse' | 'conflict'> & { colour: string }) {
  const g = glyphGeometry(mapping, frameWidth, frameHeight, false);
  if (g.reach === null || !(g.reach > 0)) return null;
  const outer = Math.max(g.reach, g.changedReach ?? 0);
  const size = 2 * outer + 20 * g.s;
  const c = size / 2;
  return (
    <svg
      data-testid="glyph-reach"
      width={size}
      height={size}
      style={{ position: 'absolute', left: -c, top: -c, overflow: 'visible', pointerEvents: 'none', opacity: 0.85 }}
    >
      <Circle
        size={size}
        r={g.reach}
        stroke={colour}
        strokeWidth={Math.max(2.5, 2.5 * g.s)}
        strokeDasharray={`${6 * g.s} ${4 * g.s}`}
        style={{ filter: `drop-shadow(0 0 ${5 * g.s}px ${colour})` }}
      />
      {g.spokes.map((end, i) => (
        <line
          key={i}
          x1={c}
          y1={c}
          x2={c + end.x}
          y2={c + end.y}
          stroke={colour}
          strokeWidth={2.2 * g.s}
          strokeLinecap="round"
        />
      ))}
      {g.changedReach !== null && (
        <Circle
          size={size}
          r={g.changedReach}
          stroke="rgba(180, 190, 205, 0.85)"
          strokeWidth={1.8 * g.s}
          strokeDasharray={`${4 * g.s} ${4 * g.s}`}
          data-testid="glyph-changed-reach"
        />
      )}
    </svg>
  );
}

/**
 * A mapping's reach ring, drawn apart from its glyph and before every glyph of the frame, so that a large ring (an
 * aiming area's) lies under the glyphs inside it rather than over them; it never takes the pointer.
 */
export function GlyphReach({
  mapping,
  frameWidth,
  frameHeight,
}: Pick<GlyphProps, 'mapping' | 'frameWidth' | 'frameHeight'>) {
  const position = readPoint(mapping.position);
  return (
    <div data-reach-of={mapping.id} style={anchoredAt(position, 1)}>
      <ReachLayer
        mapping={mapping}
        colour={lookOf(mapping.mappingType).colour}
        frameWidth={frameWidth}
        frameHeight={frameHeight}
      />
    </div>
  );
}

export function Glyph({ mapping, selected, pulse, conflict, frameWidth, frameHeight, onPointerDown }: GlyphProps) {
  const { t, i18n } = useTranslation('editor');
  const look = lookOf(mapping.mappingType);
  const g = glyphGeometry(mapping, frameWidth, frameHeight, selected);
  const colour = look.colour;
  const ringColour = conflict ? 'var(--err)' : colour;
  const position = readPoint(mapping.position);
  const text = glyphText(mapping, {
    fallback: '?',
    typeName: (type) => (i18n.exists(`types.${type}`, { ns: 'editor' }) ? t(`types.${type}`) : type),
    i18n,
  });
  const mark = glyphMouseMark(mapping);
  const dash = ringDash(ringStyle(mapping), g.s);
  const ringBox = g.selectionDiameter + 24 * g.s;
  // The selection's ring; the pulse on the hovered mapping draws the same ring with a glow.
  const selectionRing = {
    size: ringBox,
    r: g.selectionDiameter / 2,
    stroke: ringColour,
    strokeWidth: 2 * g.s,
    opacity: 0.6,
  };
  const description = typeof mapping.description === 'string' ? mapping.description : '';
  return (
    <div
      data-testid="glyph"
      data-mapping-id={mapping.id}
      data-selected={selected || undefined}
      data-conflict={conflict || undefined}
      onPointerDown={onPointerDown}
      style={anchoredAt(position, selected ? 3 : 2)}
    >
      <svg
        width={ringBox}
        height={ringBox}
        style={{
          position: 'absolute',
          left: -ringBox / 2,
          top: -ringBox / 2,
          overflow: 'visible',
          pointerEvents: 'none',
        }}
      >
        {selected && <Circle {...selectionRing} data-testid="glyph-selection" />}
        {pulse && (
          <Circle
            {...selectionRing}
            data-testid="glyph-pulse"
            style={{
              filter: `drop-shadow(0 0 ${10 * g.s}px ${ringColour})`,
              animation: 'tovix-glyph-pulse 0.7s ease-in-out infinite',
            }}
          />
        )}
      </svg>
      <div
        data-testid="glyph-disc"
        title={description || undefined}
        style={{
          position: 'absolute',
          left: -g.diameter / 2,
          top: -g.diameter / 2,
          width: g.diameter,
          height: g.diameter,
          borderRadius: '50%',
          background: mix(colour, selected ? 70 : 86),
          boxShadow: selected ? `0 0 ${12 * g.s}px ${mix(colour, 40)}` : undefined,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          cursor: onPointerDown ? 'grab' : undefined,
          pointerEvents: onPointerDown ? 'auto' : 'none',
          touchAction: 'none',
        }}
      >
        <svg
          width={g.diameter}
          height={g.diameter}
          style={{ position: 'absolute', inset: 0, overflow: 'visible', pointerEvents: 'none' }}
        >
          <Circle
            size={g.diameter}
            r={g.outlineRadius}
            stroke={ringColour}
            strokeWidth={g.outlineWidth}
            strokeDasharray={dash ? dash.join(' ') : undefined}
            strokeLinecap={dash ? 'round' : undefined}
            data-testid="glyph-ring"
          />
        </svg>
        {mark ? (
          <MouseDrawing mark={mark} colour={ringColour} height={0.64 * g.diameter} />
        ) : (
          <span
            data-testid="glyph-text"
            style={{
              position: 'relative',
              whiteSpace: 'pre',
              textAlign: 'center',
              fontFamily: 'var(--mono)',
              fontWeight: 700,
              fontSize: glyphFontSize(text, g.s, look.big),
              lineHeight: 1.05,
              color: ringColour,
              textShadow: '0 1px 2px rgba(0, 0, 0, 0.9)',
            }}
          >
            {text}
          </span>
        )}
      </div>
      {description && (
        <div
          data-testid="glyph-description"
          style={{
            position: 'absolute',
            top: g.diameter / 2 + 4 * g.s,
            left: 0,
            transform: 'translateX(-50%)',
            whiteSpace: 'nowrap',
            fontFamily: 'var(--mono)',
            fontSize: 9 * g.s,
            color: 'rgba(255, 255, 255, 0.85)',
            textShadow: '0 1px 2px rgba(0, 0, 0, 0.9)',
            pointerEvents: 'none',
          }}
        >
          {description}
        </div>
      )}
    </div>
  );
}
