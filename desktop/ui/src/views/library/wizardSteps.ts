// The create wizard's steps: the base-map step only for profiles that use the pad.

export type WizardStep = 'name' | 'channels' | 'baseMap' | 'review';

export const wizardSteps = (channels: readonly string[]): WizardStep[] =>
  channels.includes('pad') ? ['name', 'channels', 'baseMap', 'review'] : ['name', 'channels', 'review'];

// The step shown for a wanted position: the last existing one when the steps became fewer.
export const shownStep = (steps: readonly WizardStep[], at: number) => Math.min(at, steps.length - 1);
