// The input channels of a profile ("pad" for touch mapping, "keyboard", "mouse", and any others a configuration
// carries, such as "gamepad"), and the flags the editor and the mapping window derive from them.

export const knownChannels = ['pad', 'keyboard', 'mouse'] as const;
export type KnownChannel = (typeof knownChannels)[number];

export interface ChannelFlags {
  padEnabled: boolean;
  keyboardEnabled: boolean;
  mouseEnabled: boolean;
  /** The keyboard drives touch mappings and can also be passed through. */
  keyboardDualUse: boolean;
  mouseDualUse: boolean;
}

export function channelFlags(channels: readonly string[]): ChannelFlags {
  const padEnabled = channels.includes('pad');
  const keyboardEnabled = channels.includes('keyboard');
  const mouseEnabled = channels.includes('mouse');
  return {
    padEnabled,
    keyboardEnabled,
    mouseEnabled,
    keyboardDualUse: padEnabled && keyboardEnabled,
    mouseDualUse: padEnabled && mouseEnabled,
  };
}

/** Turns one channel on or off: the known channels come first in their canonical order, the others keep theirs. */
export function toggleChannel(channels: readonly string[], channel: string, on: boolean): string[] {
  const present = new Set(channels);
  if (on) present.add(channel);
  else present.delete(channel);
  const known: readonly string[] = knownChannels;
  return [...known.filter((c) => present.has(c)), ...[...present].filter((c) => !known.includes(c))];
}
