// A channel toggle of the create wizard: the chip, the channel's name and note; pressed when chosen.

import { useTranslation } from 'react-i18next';
import { ChannelChip, type ChannelInfo } from '../../components/ChannelChip';

export function ChannelToggle({
  info,
  selected,
  onToggle,
}: {
  info: ChannelInfo;
  selected: boolean;
  onToggle: () => void;
}) {
  const { t } = useTranslation('common');
  const pressed = selected && !info.disabled;
  return (
    <button
      type="button"
      aria-pressed={pressed}
      aria-disabled={info.disabled || undefined}
      data-channel-toggle={info.id}
      onClick={() => !info.disabled && onToggle()}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '10px 12px',
        textAlign: 'left',
        font: 'inherit',
        borderRadius: 'var(--radius-card)',
        border: `1px solid ${pressed ? 'var(--accent)' : 'var(--line)'}`,
        background: pressed ? 'var(--accent-tint)' : 'var(--surface-2)',
        color: 'var(--ink-0)',
        opacity: info.disabled ? 0.45 : 1,
        cursor: info.disabled ? 'not-allowed' : 'pointer',
      }}
    >
      <ChannelChip id={info.id} />
      <span style={{ display: 'flex', flexDirection: 'column' }}>
        <span>{t(`channels.${info.id}.name`)}</span>
        <span style={{ fontSize: 11, color: 'var(--ink-2)' }}>{t(`channels.${info.id}.note`)}</span>
      </span>
    </button>
  );
}
