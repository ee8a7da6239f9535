// @vitest-environment jsdom
// The type panels' sliders: each one shows its member's default while the member is missing, and a move sets that
// member alone.
import { act } from 'react';
import { I18nextProvider } from 'react-i18next';
import { describe, expect, it, vi } from 'vitest';
import { createI18n } from '../../boot/i18n';
import { createMapping } from '../../profileModel/create';
import type { Mapping } from '../../profileModel/document';
import { hostEachTest } from '../../testing/host';
import { ranges } from './fieldRules';
import type { PanelProps } from './panelProps';
import { AimingPanel, DpadPanel, FreeLookPanel, TapPanel } from './TypePanels';

const panels = { Tap: TapPanel, Dpad: DpadPanel, Aiming: AimingPanel, FreeLook: FreeLookPanel } as unknown as Record<
  string,
  (props: PanelProps<never>) => React.ReactNode
>;

describe('type panel sliders', () => {
  const page = hostEachTest();
  const i18n = createI18n();

  // The panel, what else the mapping needs for the slider to show, the slider's label, its member, and the default.
  it.each([
    ['Tap', { mode: 'Interval' }, 'tap.duration', 'duration', '50ms', ranges.tapDuration],
    ['Tap', { mode: 'Interval' }, 'tap.interval', 'interval', '100ms', ranges.tapInterval],
    ['Dpad', {}, 'dpad.radius', 'radius', '25%', ranges.dpadRadius],
    [
      'Dpad',
      { enableHumanLikeMovement: true, enableJitter: true },
      'dpad.jitterPeriod',
      'jitterPeriodMs',
      '500ms',
      ranges.dpadJitterPeriod,
    ],
    ['Aiming', { hasBoundary: true }, 'aiming.recenterDelay', 'recenterDelay', '0ms', ranges.recenterDelay],
    ['FreeLook', {}, 'freelook.exitDelay', 'exitDelay', '50ms', ranges.lookDelay],
  ] as const)(
    '%s, with %j: the %s slider shows its default while %s is missing and sets it alone',
    (type, more, label, member, shown, range) => {
      const mapping: Record<string, unknown> = { ...createMapping(type, { x: 10, y: 20 }), ...more };
      delete mapping[member];
      const change = vi.fn();
      const Shown = panels[type];
      act(() =>
        page.root.render(
          <I18nextProvider i18n={i18n}>
            <Shown
              mapping={mapping as never}
              change={change}
              bind={() => {}}
              binding={() => false}
              slotError={() => false}
              pick={() => {}}
              sceneNames={[]}
            />
          </I18nextProvider>,
        ),
      );
      const slider = page.host.querySelector<HTMLInputElement>(
        `input[type=range][aria-label="${i18n.t(`mapping.${label}`, { ns: 'editor' })}"]`,
      )!;
      expect(slider.getAttribute('aria-valuetext')).toBe(shown);
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(slider, slider.max);
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      });
      expect(change.mock.calls).toEqual([[{ ...mapping, [member]: range.max } as Mapping]]);
    },
  );
});
