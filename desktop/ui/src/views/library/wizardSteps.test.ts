import { describe, expect, it } from 'vitest';
import { shownStep, wizardSteps } from './wizardSteps';

describe('create wizard steps', () => {
  it.each([
    [['keyboard', 'pad'], ['name', 'channels', 'baseMap', 'review']],
    [['pad'], ['name', 'channels', 'baseMap', 'review']],
    [['keyboard', 'mouse'], ['name', 'channels', 'review']],
    [[], ['name', 'channels', 'review']],
  ])('channels %j give %j', (channels, steps) => expect(wizardSteps(channels)).toEqual(steps));

  it('shows the review step when the pad is dropped while on the base-map step', () => {
    const onBaseMap = wizardSteps(['keyboard', 'pad']).indexOf('baseMap');
    const steps = wizardSteps(['keyboard']);
    expect(steps[shownStep(steps, onBaseMap)]).toBe('review');
    expect(shownStep(steps, 1)).toBe(1);
  });
});
