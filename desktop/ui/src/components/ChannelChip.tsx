// The input channels of a profile as the views show them: the table of channels in their order, and the small
// coloured square that names one.

import { useTranslation } from 'react-i18next';
import { Icon, type IconName } from './Icon';

export interface ChannelInfo {
  id: string;
  colour: string;
  icon: IconName;
  // Not yet available: shown, never chosen.
  disabled?: boolean;
}

export const channelTable: readonly ChannelInfo[] = [
  { id: 'keyboard', colour: 'var(--ch-keyboard)', icon: 'keyboard' },
  { id: 'mouse', colour: 'var(--ch-mouse)', icon: 'mouse' },
  { id: 'pad', colour: 'var(--ch-pad)', icon: 'pad' },
  { id: 'gamepad', colour: 'var(--ch-gamepad)', icon: 'gamepad', disabled: true },
];

export function ChannelChip({ id }: { id: string }) {
  const { t } = useTranslation('common');
  const channel = channelTable.find((c) => c.id === id);
  if (!channel) return null;
  return (
    <span
      title={t(`channels.${id}.name`)}
      data-channel={id}
      style={{
        width: 18,
        height: 18,
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        fontSize: 10,
        borderRadius: 4,
        background: `color-mix(in srgb, ${channel.colour}, transparent 80%)`,
        border: `1px solid ${channel.colour}`,
      }}
    >
      <Icon name={channel.icon} />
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
