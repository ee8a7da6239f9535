// The small coloured square that names an input channel of a profile.

import { useTranslation } from 'react-i18next';

const channels: Record<string, { colour: string; symbol: string }> = {
  keyboard: { colour: 'var(--ch-keyboard)', symbol: '⌨' },
  mouse: { colour: 'var(--ch-mouse)', symbol: '🖱' },
  pad: { colour: 'var(--ch-pad)', symbol: '☷' },
  gamepad: { colour: 'var(--ch-gamepad)', symbol: '🎮' },
};

export function ChannelChip({ id }: { id: string }) {
  const { t } = useTranslation('common');
  const channel = channels[id];
  if (!channel) return null;
  return (
    <span
      title={t(`channels.${id}.name`)}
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
      {channel.symbol}
    </span>
  );
}
