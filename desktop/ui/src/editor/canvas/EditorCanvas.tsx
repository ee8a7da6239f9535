// The editor's picture of the phone's screen: the displayed base map with the selected scene's glyphs over it.
// Pointer gestures on it become edits: a click on an empty spot creates a mapping there, dragging a glyph moves
// its mapping, dragging a handle moves a macro's command point, and a point pick sets one position field.

import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from 'react';
import { useTranslation } from 'react-i18next';
import { centredFill } from '../../components/centredFill';
import { sceneConflicts } from '../../profileModel/conflicts';
import { isMappingType, type MacroMapping, type Mapping, type Point, type Scene } from '../../profileModel/document';
import type { CommandRef } from '../../profileModel/macro';
import { moveMacroCommand, moveMapping } from '../../profileModel/move';
import { frameShape, placeFrame, pointerPercent, type Reserve } from '../../phoneScreen/frameFit';
import { Glyph, GlyphReach } from '../../phoneScreen/Glyph';
import { glyphScale } from '../../phoneScreen/glyphGeometry';
import { MacroHandlesLayer } from './MacroHandlesLayer';
import { OrientationBar } from '../../phoneScreen/OrientationBar';
import { PointPickBar, PointPickLayer } from './PointPick';
import { applyPick, pickStartPoint, type PickTarget } from './pointPick';
import { useElementSize } from '../../phoneScreen/useElementSize';

export interface DisplayedBaseMap {
  id: string;
  width: number;
  height: number;
  /** The "original" picture, once loaded. */
  imageUrl: string | null;
}

export interface PointPickRequest {
  target: PickTarget;
  /** The shown name of the field being picked. */
  fieldLabel: string;
}

export interface EditorCanvasProps {
  scene: Scene | null;
  baseMap: DisplayedBaseMap | null;
  screenOrientation: string;
  selectedMappingId: string | null;
  hoveredMappingId: string | null;
  pointPick: PointPickRequest | null;
  onSelectMapping: (mappingId: string | null) => void;
  onCreateAt: (point: Point) => void;
  /** The moved mapping, already normalised; every pointer move is one edit, all of one drag the same `gesture`. */
  onMoveMapping: (mapping: Mapping, gesture: string) => void;
  onMoveMacroCommand: (macro: MacroMapping, ref: CommandRef, gesture: string) => void;
  onPointPreview?: (point: Point) => void;
  /** The mapping with the picked point applied; the pick is over. */
  onPointCommit: (mapping: Mapping) => void;
  onPointCancel: () => void;
  onboarding?: ReactNode;
  /** Room the onboarding card takes: the frame stays clear of it. */
  reserve?: Reserve;
}

type Drag = { mappingId: string; ref: CommandRef | null; gesture: string };

let dragCount = 0;

const sceneMappings = (scene: Scene | null): Mapping[] =>
  scene && Array.isArray(scene.mappings) ? scene.mappings : [];

export function EditorCanvas(props: EditorCanvasProps) {
  const { scene, baseMap, screenOrientation, selectedMappingId, hoveredMappingId, pointPick } = props;
  const { t } = useTranslation('editor');
  const areaRef = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLDivElement>(null);
  const area = useElementSize(areaRef);
  const frame = placeFrame(area, frameShape(baseMap, screenOrientation), props.reserve);
  const mappings = sceneMappings(scene);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [preview, setPreview] = useState<Point | null>(null);
  const downOnFrame = useRef(false);

  // The handlers and the mappings as they stand now, for window listeners that outlive a render.
  const latest = useRef({ props, mappings });
  latest.current = { props, mappings };

  const toPoint = useCallback((event: { clientX: number; clientY: number }): Point => {
    const rect = frameRef.current?.getBoundingClientRect();
    return rect ? pointerPercent(event.clientX, event.clientY, rect) : { x: 50, y: 50 };
  }, []);

  useEffect(() => {
    if (!drag) return;
    const onMove = (event: PointerEvent) => {
      const { props: now, mappings: current } = latest.current;
      const mapping = current.find((m) => m.id === drag.mappingId);
      if (!mapping) return;
      const point = toPoint(event);
      if (drag.ref && isMappingType(mapping, 'Macro'))
        now.onMoveMacroCommand(moveMacroCommand(mapping, drag.ref, point), drag.ref, drag.gesture);
      else if (!drag.ref) now.onMoveMapping(moveMapping(mapping, point), drag.gesture);
    };
    const onUp = () => setDrag(null);
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onUp);
    return () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onUp);
    };
  }, [drag, toPoint]);

  // A pick belongs to one scene and one selected mapping.
  const pickKey = pointPick ? JSON.stringify(pointPick.target) : null;
  useEffect(() => setPreview(null), [pickKey]);
  const pickScope = useRef({ sceneId: scene?.id, selectedMappingId });
  useEffect(() => {
    const was = pickScope.current;
    pickScope.current = { sceneId: scene?.id, selectedMappingId };
    if (latest.current.props.pointPick && (was.sceneId !== scene?.id || was.selectedMappingId !== selectedMappingId))
      latest.current.props.onPointCancel();
  }, [scene?.id, selectedMappingId]);

  const pickMapping = pointPick ? (mappings.find((m) => m.id === pointPick.target.mappingId) ?? null) : null;
  const commit = useCallback((point: Point | null) => {
    const { props: now, mappings: current } = latest.current;
    const request = now.pointPick;
    const mapping = request ? current.find((m) => m.id === request.target.mappingId) : undefined;
    if (!request || !mapping || !point) return;
    now.onPointCommit(applyPick(mapping, request.target, point));
  }, []);

  useEffect(() => {
    if (!pointPick) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latest.current.props.onPointCancel();
      else if (event.key === 'Enter' && preview) commit(preview);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [pointPick, preview, commit]);

  const showPreview = (point: Point) => {
    setPreview(point);
    props.onPointPreview?.(point);
  };

  const startDrag = (mapping: Mapping, ref: CommandRef | null) => (event: ReactPointerEvent) => {
    event.stopPropagation();
    event.preventDefault();
    downOnFrame.current = false;
    if (!ref) props.onSelectMapping(mapping.id);
    dragCount += 1;
    setDrag({ mappingId: mapping.id, ref, gesture: `drag:${dragCount}` });
  };

  const s = frame ? glyphScale(frame.width, frame.height) : 1;
  const selected = mappings.find((m) => m.id === selectedMappingId) ?? null;
  const pickShown =
    preview ?? (pickMapping && pointPick ? pickStartPoint(pickMapping, pointPick.target) : { x: 50, y: 50 });
  const empty = !baseMap && mappings.length === 0;

  return (
    <div
      ref={areaRef}
      data-testid="editor-canvas"
      style={{
        position: 'relative',
        flex: 1,
        minWidth: 0,
        minHeight: 0,
        height: '100%',
        overflow: 'hidden',
        background: 'var(--canvas-bg)',
      }}
    >
      {pointPick && pickMapping && (
        <PointPickBar
          fieldLabel={pointPick.fieldLabel}
          shown={pickShown}
          hasPreview={preview !== null}
          onConfirm={() => commit(preview)}
          onCancel={props.onPointCancel}
        />
      )}
      {frame && (
        <div
          ref={frameRef}
          data-testid="canvas-frame"
          onPointerDown={(event) => {
            downOnFrame.current = event.target === event.currentTarget;
          }}
          onClick={(event) => {
            if (!downOnFrame.current || event.target !== event.currentTarget) return;
            downOnFrame.current = false;
            props.onSelectMapping(null);
            if (scene) props.onCreateAt(toPoint(event));
          }}
          style={{
            position: 'absolute',
            left: frame.left,
            top: frame.top,
            width: frame.width,
            height: frame.height,
            borderRadius: 16,
            overflow: 'hidden',
            boxShadow: '0 12px 40px rgba(0, 0, 0, 0.55)',
            background: 'var(--surface-0)',
            cursor: scene ? 'crosshair' : 'default',
          }}
        >
          {baseMap?.imageUrl && (
            <>
              <img
                src={baseMap.imageUrl}
                alt=""
                draggable={false}
                style={{
                  position: 'absolute',
                  inset: 0,
                  width: '100%',
                  height: '100%',
                  objectFit: 'contain',
                  pointerEvents: 'none',
                }}
              />
              <div
                style={{ position: 'absolute', inset: 0, background: 'rgba(0, 0, 0, 0.6)', pointerEvents: 'none' }}
              />
            </>
          )}
          <div
            style={{
              position: 'absolute',
              inset: 0,
              pointerEvents: 'none',
              opacity: baseMap ? 0.25 : 0.5,
              backgroundImage: 'radial-gradient(circle, var(--ink-3) 1px, transparent 1.2px)',
              backgroundSize: '24px 24px',
            }}
          />
          <div
            style={{
              position: 'absolute',
              left: '50%',
              top: 0,
              bottom: 0,
              width: 1,
              background: 'var(--line)',
              opacity: 0.6,
              pointerEvents: 'none',
            }}
          />
          <div
            style={{
              position: 'absolute',
              top: '50%',
              left: 0,
              right: 0,
              height: 1,
              background: 'var(--line)',
              opacity: 0.6,
              pointerEvents: 'none',
            }}
          />
          {scene &&
            mappings.map((mapping) => (
              <GlyphReach
                key={`reach-${mapping.id}`}
                mapping={mapping}
                frameWidth={frame.width}
                frameHeight={frame.height}
              />
            ))}
          {scene &&
            mappings.map((mapping) => (
              <Glyph
                key={mapping.id}
                mapping={mapping}
                selected={mapping.id === selectedMappingId}
                pulse={mapping.id === hoveredMappingId}
                conflict={sceneConflicts(scene, mapping).length > 0}
                frameWidth={frame.width}
                frameHeight={frame.height}
                onPointerDown={pointPick ? undefined : startDrag(mapping, null)}
              />
            ))}
          {selected && isMappingType(selected, 'Macro') && (
            <MacroHandlesLayer macro={selected} s={s} onHandleDown={(ref, event) => startDrag(selected, ref)(event)} />
          )}
          {pointPick && pickMapping && (
            <PointPickLayer
              shown={pickShown}
              toPoint={toPoint}
              onPreview={showPreview}
              onCommit={commit}
              onCancel={props.onPointCancel}
            />
          )}
          {empty && (
            <div
              data-testid="canvas-empty"
              style={{
                ...centredFill,
                color: 'var(--ink-3)',
                pointerEvents: 'none',
              }}
            >
              {scene ? t('canvas.empty') : t('canvas.noScene')}
            </div>
          )}
          <OrientationBar orientation={screenOrientation} />
        </div>
      )}
      {props.onboarding}
    </div>
  );
}
