// The calibration status of the phone for this profile; a click opens the pairing dialog on its calibration step.

import { useTranslation } from 'react-i18next';
import { StatusDot, type DotColour } from '../../components/Button';
import type { CalStatus } from './calStatus';

const looks: Record<CalStatus['state'], { dot: DotColour; ink: string }> = {
  selected: { dot: 'accent', ink: 'var(--accent)' },
  suggested: { dot: 'warn', ink: 'var(--warn)' },
  none: { dot: 'grey', ink: 'var(--ink-2)' },
};

export function CalStatusChip({ status, onCalibrate }: { status: CalStatus; onCalibrate: () => void }) {
  const { t } = useTranslation('editor');
  const look = looks[status.state];
  const text =
    status.state === 'selected'
      ? t('global.cursor.calChip.selected', { name: status.deviceName ?? '' })
      : t(`global.cursor.calChip.${status.state}`);
  return (
    <button
      type="button"
      data-cal-status={status.state}
      title={t('global.cursor.calChip.hint')}
      onClick={onCalibrate}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '6px 10px',
        font: 'inherit',
        textAlign: 'left',
        borderRadius: 'var(--radius-pill)',
        border: `1px solid color-mix(in srgb, ${look.ink}, transparent 55%)`,
        background: 'var(--surface-2)',
        cursor: 'pointer',
      }}
    >
      <StatusDot colour={look.dot} glow={status.state === 'selected'} />
      <span style={{ fontSize: 11, color: 'var(--ink-2)' }}>{t('global.cursor.calChip.label')}</span>
      <span style={{ fontSize: 12, fontWeight: 600, color: look.ink }}>{text}</span>
    </button>
  );
}
