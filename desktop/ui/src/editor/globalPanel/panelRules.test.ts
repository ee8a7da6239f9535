import { describe, expect, it } from 'vitest';
import { channelSummary, panelSections, type ChannelSummary, type PanelSections } from './panelRules';

describe('the global settings panel by channels', () => {
  const sections = (pad: boolean, keyboard: boolean, mouse: boolean, reportRate: boolean): PanelSections => ({
    pad,
    keyboard,
    mouse,
    reportRate,
  });
  it.each<[string[], ChannelSummary, PanelSections]>([
    [[], 'passthroughOnly', sections(false, false, false, false)],
    [['keyboard', 'mouse'], 'passthroughOnly', sections(false, false, false, true)],
    [['pad'], 'mappingOnly', sections(true, false, false, false)],
    [['pad', 'gamepad'], 'mappingOnly', sections(true, false, false, false)],
    [['pad', 'keyboard'], 'dualUse', sections(true, true, false, false)],
    [['pad', 'mouse'], 'dualUse', sections(true, false, true, true)],
    [['pad', 'keyboard', 'mouse'], 'dualUse', sections(true, true, true, true)],
  ])('%j: summary %s', (channels, summary, shown) => {
    expect(channelSummary(channels)).toBe(summary);
    expect(panelSections(channels)).toEqual(shown);
  });
});
