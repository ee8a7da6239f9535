import { describe, expect, it } from 'vitest';
import { shownStep, wizardSteps } from './wizardSteps';

describe('create wizard steps', () => {
  it.each([
    [
      ['keyboard', 'pad'],
      ['name', 'channels', 'baseMap', 'review'],
    ],
    [['pad'], ['name', 'channels', 'baseMap', 'review']],
    [
      ['keyboard', 'mouse'],
      ['name', 'channels', 'review'],
    ],
    [[], ['name', 'channels', 'review']],
  ])('channels %j give %j', (channels, steps) => expect(wizardSteps(channels)).toEqual(steps));

  it('shows the review step when the pad is dropped while on the base-map step', () => {
    const onBaseMap = wizardSteps(['keyboard', 'pad']).indexOf('baseMap');
    const steps = wizardSteps(['keyboard']);
    expect(steps[shownStep(steps, onBaseMap)]).toBe('review');
    expect(shownStep(steps, 1)).toBe(1);
  });
});

// The new-profile card names the number of steps the wizard opens with: the pad is on at the start, with its
// base-map step.
describe('the new-profile card', () => {
  const numbers: Record<string, number> = { 三: 3, 四: 4, 五: 5 };
  it.each([
    ['en', (text: string) => Number(/^(\d+)-step/.exec(text)?.[1])],
    ['zh-Hans', (text: string) => numbers[text[0]]],
  ] as const)('counts the steps of the wizard in %s', async (language, count) => {
    const library = (await import(`../../i18n/locales/${language}/library.json`)).default as { wizardHint: string };
    expect(count(library.wizardHint)).toBe(wizardSteps(['keyboard', 'pad']).length);
  });
});
