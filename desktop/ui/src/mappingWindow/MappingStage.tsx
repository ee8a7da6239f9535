// The stage of the mapping window: the phone frame fitted into the window with the base map's picture, the
// mappings' glyphs as the editor draws them (read-only), the finger trails and the bar on the edge that is
// physically at the bottom. It tells the capture where the frame is.

import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import logoWhite from '../assets/logo-white.png';
import { BaseMapImage } from '../components/CachedImage';
import { Glyph, GlyphReach } from '../phoneScreen/Glyph';
import { OrientationBar } from '../phoneScreen/OrientationBar';
import { useElementSize } from '../phoneScreen/useElementSize';
import type { BaseMapDims, MappingConfigMessage } from '../editorLink/message';
import { isRecord, type Mapping, type Scene } from '../profileModel/document';
import type { FingerTrailMode } from '../common/storage';
import type { EngineBridge } from './engineBridge';
import type { FrameRect } from './inputCapture';
import { frameLayout } from './stageLayout';
import { TrailPainter } from './trailPainter';

export interface StageProps {
  message: MappingConfigMessage | null;
  listedDims: BaseMapDims | null;
  orientation: string;
  trailMode: FingerTrailMode;
  bridge: EngineBridge;
  onFrame: (size: { width: number; height: number }, rect: FrameRect | null) => void;
}

// The message comes from another window: only records that name a type are drawn.
function sceneOf(message: MappingConfigMessage | null): Scene | null {
  const scenes = Array.isArray(message?.config?.scenes) ? message.config.scenes.filter(isRecord) : [];
  return scenes.find((s) => s.id === message?.activeSceneId) ?? scenes[0] ?? null;
}

const mappingsOf = (scene: Scene | null): Mapping[] =>
  Array.isArray(scene?.mappings) ? scene.mappings.filter((m) => isRecord(m) && typeof m.mappingType === 'string') : [];

const fill = { position: 'absolute', inset: 0, pointerEvents: 'none' } as const;

export function MappingStage({ message, listedDims, orientation, trailMode, bridge, onFrame }: StageProps) {
  const { t } = useTranslation('runtime');
  const frameRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const painterRef = useRef<TrailPainter | null>(null);
  // The stage fills the capture's area; it measures itself, as its parent's ref is not yet set when this runs.
  const stageRef = useRef<HTMLDivElement | null>(null);
  const stage = useElementSize(stageRef);

  const dims = listedDims ?? message?.displayBaseMapDims ?? null;
  const layout = frameLayout(stage, dims, orientation);
  const mappings = mappingsOf(sceneOf(message));
  const baseMapId = message?.displayBaseMapId || null;

  // The frame's place on the screen is measured again when the stage changes size, even where the frame keeps its own.
  const frameWidth = layout?.width ?? null;
  const frameHeight = layout?.height ?? null;
  useEffect(() => {
    const frame = frameRef.current;
    if (frameWidth === null || frameHeight === null || !frame) {
      onFrame({ width: 0, height: 0 }, null);
      return;
    }
    const r = frame.getBoundingClientRect();
    onFrame({ width: frameWidth, height: frameHeight }, { x: r.left, y: r.top, width: r.width, height: r.height });
    painterRef.current?.setFrame(frameWidth, frameHeight);
  }, [frameWidth, frameHeight, stage.width, stage.height, onFrame]);

  const hasFrame = layout !== null;
  useEffect(() => {
    const canvas = canvasRef.current;
    if (trailMode === 'off' || !hasFrame || !canvas) return;
    const painter = new TrailPainter(canvas as never, trailMode === 'simple' ? 'simple' : 'fancy');
    painterRef.current = painter;
    if (frameRef.current) painter.setFrame(frameRef.current.clientWidth, frameRef.current.clientHeight);
    bridge.setFingerObserver(painter);
    return () => {
      bridge.setFingerObserver(null);
      painter.dispose();
      painterRef.current = null;
    };
  }, [trailMode, hasFrame, bridge]);

  const note = !message ? t('canvas.waiting') : !baseMapId && mappings.length === 0 ? t('canvas.empty') : null;

  return (
    <div
      ref={stageRef}
      data-testid="stage-area"
      style={{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    >
      {layout && (
        <div
          ref={frameRef}
          data-testid="phone-frame"
          style={{
            position: 'relative',
            width: layout.width,
            height: layout.height,
            borderRadius: 12,
            border: '1px solid var(--line)',
            background: '#000',
            overflow: 'hidden',
          }}
        >
          {layout.mismatched ? (
            <img
              data-testid="stage-logo"
              src={logoWhite}
              alt=""
              style={{
                position: 'absolute',
                left: '50%',
                top: '50%',
                width: Math.min(layout.width * 0.55, 200),
                transform: 'translate(-50%, -50%)',
                opacity: 0.45,
              }}
            />
          ) : (
            <>
              {baseMapId && (
                <>
                  <BaseMapImage
                    baseMapId={baseMapId}
                    variant="original"
                    fit="contain"
                    style={{ ...fill, background: 'transparent' }}
                  />
                  <div data-testid="base-map-shade" style={{ ...fill, background: 'rgba(0, 0, 0, 0.6)' }} />
                </>
              )}
              {mappings.map((m, i) => (
                <GlyphReach
                  key={`reach-${typeof m.id === 'string' ? m.id : i}`}
                  mapping={m}
                  frameWidth={layout.width}
                  frameHeight={layout.height}
                />
              ))}
              {mappings.map((m, i) => (
                <Glyph
                  key={typeof m.id === 'string' ? m.id : i}
                  mapping={m}
                  selected={false}
                  pulse={false}
                  conflict={false}
                  frameWidth={layout.width}
                  frameHeight={layout.height}
                />
              ))}
            </>
          )}
          {trailMode !== 'off' && <canvas ref={canvasRef} style={fill} />}
          <OrientationBar orientation={orientation} />
        </div>
      )}
      {note && (
        <span style={{ position: 'absolute', color: 'var(--ink-3)', pointerEvents: 'none' }} data-testid="stage-note">
          {note}
        </span>
      )}
    </div>
  );
}
