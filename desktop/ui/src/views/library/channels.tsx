// The profile channels as the library shows them: a coloured chip per channel and the toggles of the wizard.

import { useTranslation } from 'react-i18next';

export interface ChannelInfo {
  id: string;
  colour: string;
  symbol: string;
  disabled?: boolean;
}

export const channelTable: readonly ChannelInfo[] = [
  { id: 'keyboard', colour: 'var(--ch-keyboard)', symbol: '⌨' },
  { id: 'mouse', colour: 'var(--ch-mouse)', symbol: '🖱' },
  { id: 'pad', colour: 'var(--ch-pad)', symbol: '☷' },
  { id: 'gamepad', colour: 'var(--ch-gamepad)', symbol: '🎮', disabled: true },
];

const channelInfo = (id: string) => channelTable.find((c) => c.id === id);

export function ChannelChip({ id }: { id: string }) {
  const { t } = useTranslation('common');
  const info = channelInfo(id);
  if (!info) return null;
  return (
    <span
      title={t(`channels.${id}.name`)}
      data-channel={id}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        width: 20,
        height: 20,
        fontSize: 11,
        borderRadius: 4,
        background: `color-mix(in srgb, ${info.colour}, transparent 80%)`,
        border: `1px solid ${info.colour}`,
        color: info.colour,
      }}
    >
      {info.symbol}
    </span>
  );
}

export const ChannelChips = ({ channels }: { channels: readonly string[] | null | undefined }) => (
  <span style={{ display: 'inline-flex', gap: 4 }}>
    {(channels ?? []).map((id) => (
      <ChannelChip key={id} id={id} />
    ))}
  </span>
);

export function ChannelToggle({ info, selected, onToggle }: { info: ChannelInfo; selected: boolean; onToggle: () => void }) {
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
