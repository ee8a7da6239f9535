// The stage of the mapping window: the phone frame fitted into the window with the mappings' glyphs, the finger
// trails and the bar on the edge that is physically at the bottom. It tells the capture where the frame is.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import logoWhite from '../assets/logo-white.png';
import { bottomEdgeOf } from '../calibration/geometry';
import type { BaseMapDims, MappingConfigMessage, RunScene } from '../editorLink/message';
import type { FingerTrailMode } from '../shell/storage';
import type { EngineBridge } from './engineBridge';
import type { FrameRect } from './inputCapture';
import { MappingGlyph } from './MappingGlyph';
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

function sceneOf(message: MappingConfigMessage | null): RunScene | null {
  const scenes = Array.isArray(message?.config?.scenes) ? message.config.scenes : [];
  return scenes.find((s) => s?.id === message?.activeSceneId) ?? scenes[0] ?? null;
}

const barStyle = (edge: string): React.CSSProperties => {
  const along = edge === 'bottom' || edge === 'top';
  return {
    position: 'absolute',
    width: along ? 46 : 6,
    height: along ? 6 : 46,
    [edge]: 4,
    ...(along ? { left: 'calc(50% - 23px)' } : { top: 'calc(50% - 23px)' }),
    borderRadius: 3,
    background: 'var(--accent)',
    boxShadow: '0 0 10px var(--accent)',
    opacity: 0.9,
  };
};

export function MappingStage({ message, listedDims, orientation, trailMode, bridge, onFrame }: StageProps) {
  const { t } = useTranslation('runtime');
  const frameRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const painterRef = useRef<TrailPainter | null>(null);
  const [stage, setStage] = useState({ width: 0, height: 0 });

  // The stage fills the capture's area; it measures itself, as its parent's ref is not yet set when this runs.
  const stageRef = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const area = stageRef.current;
    if (!area) return;
    const measure = () => setStage({ width: area.clientWidth, height: area.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(area);
    return () => observer.disconnect();
  }, []);

  const dims = listedDims ?? message?.displayBaseMapDims ?? null;
  const layout = frameLayout(stage, dims, orientation);
  const scene = sceneOf(message);
  const mappings = Array.isArray(scene?.mappings) ? scene.mappings : [];

  useEffect(() => {
    const frame = frameRef.current;
    if (!layout || !frame) return onFrame({ width: 0, height: 0 }, null);
    const r = frame.getBoundingClientRect();
    onFrame({ width: layout.width, height: layout.height }, { x: r.left, y: r.top, width: r.width, height: r.height });
    painterRef.current?.setFrame(layout.width, layout.height);
  }, [layout?.width, layout?.height, stage.width, stage.height, onFrame]); // eslint-disable-line react-hooks/exhaustive-deps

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

  const note = !message
    ? t('canvas.waiting')
    : !message.displayBaseMapId && mappings.length === 0
      ? t('canvas.empty')
      : null;

  return (
    <div ref={stageRef} style={{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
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
            mappings.map((m, i) => <MappingGlyph key={(m as { id?: string })?.id ?? i} mapping={m} />)
          )}
          {trailMode !== 'off' && <canvas ref={canvasRef} style={{ position: 'absolute', inset: 0, pointerEvents: 'none' }} />}
          <div data-testid="orientation-bar" style={barStyle(bottomEdgeOf(orientation))} />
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
