// Which parts of the global settings panel a profile's channels call for, and the summary line under them.

import { channelFlags } from '../../profileModel/channels';

export type ChannelSummary = 'passthroughOnly' | 'mappingOnly' | 'dualUse';

export function channelSummary(channels: readonly string[]): ChannelSummary {
  const flags = channelFlags(channels);
  if (!flags.padEnabled) return 'passthroughOnly';
  return flags.keyboardEnabled || flags.mouseEnabled ? 'dualUse' : 'mappingOnly';
}

export interface PanelSections {
  /** Phone cursor, calibration status and choice, random tap offset: only touch mapping needs them. */
  pad: boolean;
  keyboard: boolean;
  mouse: boolean;
  reportRate: boolean;
}

export function panelSections(channels: readonly string[]): PanelSections {
  const flags = channelFlags(channels);
  return {
    pad: flags.padEnabled,
    keyboard: flags.keyboardDualUse,
    mouse: flags.mouseDualUse,
    reportRate: flags.mouseEnabled,
  };
}
