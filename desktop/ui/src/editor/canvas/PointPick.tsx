// The parts of a point pick: the bar above the canvas that says what is being picked, and the layer over the frame
// that follows the pointer and shows the point under a crosshair.

import { useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { Point } from '../../profileModel/document';
import { Icon } from '../../components/Icon';

interface BarProps {
  fieldLabel: string;
  shown: Point;
  hasPreview: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function PointPickBar({ fieldLabel, shown, hasPreview, onConfirm, onCancel }: BarProps) {
  const { t } = useTranslation('editor');
  const button = {
    fontSize: 12,
    padding: '3px 10px',
    borderRadius: 'var(--radius-control)',
    border: '1px solid var(--line)',
  };
  return (
    <div
      data-testid="point-pick-bar"
      style={{
        position: 'absolute',
        top: 8,
        left: '50%',
        transform: 'translateX(-50%)',
        zIndex: 10,
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '6px 12px',
        background: 'var(--surface-2)',
        border: '1px solid var(--accent)',
        borderRadius: 'var(--radius-card)',
        color: 'var(--ink-0)',
        whiteSpace: 'nowrap',
      }}
    >
      <Icon name="crosshair" size={14} style={{ color: 'var(--accent)' }} />
      <span>{t('pointPick.bar', { field: fieldLabel })}</span>
      <span data-testid="point-pick-value" style={{ fontFamily: 'var(--mono)' }}>
        {shown.x.toFixed(2)}%, {shown.y.toFixed(2)}%
      </span>
      <span style={{ color: 'var(--ink-2)', fontSize: 12 }}>{t('pointPick.hint')}</span>
      <button
        type="button"
        disabled={!hasPreview}
        onClick={onConfirm}
        style={{ ...button, background: 'var(--accent-deep)', color: 'var(--ink-0)' }}
      >
        {t('pointPick.confirm')}
      </button>
      <button
        type="button"
        onClick={onCancel}
        style={{ ...button, background: 'var(--surface-3)', color: 'var(--ink-1)' }}
      >
        {t('pointPick.cancel')}
      </button>
    </div>
  );
}

interface LayerProps {
  shown: Point;
  toPoint: (event: ReactPointerEvent) => Point;
  onPreview: (point: Point) => void;
  onCommit: (point: Point) => void;
  onCancel: () => void;
}

export function PointPickLayer({ shown, toPoint, onPreview, onCommit, onCancel }: LayerProps) {
  const pressed = useRef(false);
  return (
    <div
      data-testid="point-pick-layer"
      onPointerMove={(event) => onPreview(toPoint(event))}
      onPointerDown={(event) => {
        event.stopPropagation();
        if (event.button !== 0) return;
        pressed.current = true;
        event.currentTarget.setPointerCapture?.(event.pointerId);
        onPreview(toPoint(event));
      }}
      onPointerUp={(event) => {
        if (!pressed.current || event.button !== 0) return;
        pressed.current = false;
        onCommit(toPoint(event));
      }}
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        onCancel();
      }}
      style={{ position: 'absolute', inset: 0, zIndex: 8, cursor: 'crosshair', touchAction: 'none' }}
    >
      <svg
        data-testid="point-pick-marker"
        width={26}
        height={26}
        viewBox="0 0 26 26"
        style={{
          position: 'absolute',
          left: `${shown.x}%`,
          top: `${shown.y}%`,
          marginLeft: -13,
          marginTop: -13,
          pointerEvents: 'none',
        }}
      >
        <circle cx={13} cy={13} r={8} fill="none" stroke="var(--accent)" strokeWidth={1.5} />
        <path d="M13 0 V5 M13 21 V26 M0 13 H5 M21 13 H26" stroke="var(--accent)" strokeWidth={1.5} />
      </svg>
    </div>
  );
}
