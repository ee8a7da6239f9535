// @vitest-environment jsdom
// A new window's size and place as the page sets them from the shell's answer to "placement".
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { placeWindow } from './window_directives';

const screenOf = (width: number, height: number, left = 0, top = 0) =>
  vi
    .spyOn(window, 'screen', 'get')
    .mockReturnValue({ availWidth: width, availHeight: height, availLeft: left, availTop: top } as unknown as Screen);

let resizeTo: ReturnType<typeof vi.fn>;
let moveTo: ReturnType<typeof vi.fn>;
beforeEach(() => {
  resizeTo = vi.fn();
  moveTo = vi.fn();
  Object.assign(window, { resizeTo, moveTo });
  // A window of 1280 × 820 inside that shows 1280 × 800 of page: 20 px of it are the browser's.
  Object.defineProperties(window, {
    outerWidth: { value: 1280, configurable: true },
    outerHeight: { value: 820, configurable: true },
    innerWidth: { value: 1280, configurable: true },
    innerHeight: { value: 800, configurable: true },
  });
});
afterEach(() => vi.restoreAllMocks());

describe('placing a new window', () => {
  it.each([
    ['fits the screen: the asked inner size, centred', [504, 864, true], [1920, 1080, 0, 0], [504, 884], [708, 98]],
    ['on a second screen left of the first', [504, 864, true], [1920, 1080, -1920, 0], [504, 884], [-1212, 98]],
    [
      'wider and taller than the screen: the whole free area',
      [1716, 800, true],
      [1280, 800, 0, 0],
      [1280, 800],
      [0, 0],
    ],
    ['not centred: only the size', [640, 400, false], [1920, 1080, 0, 0], [640, 420], null],
  ])('%s', (_name, [width, height, center], [sw, sh, sl, st], size, place) => {
    screenOf(sw as number, sh as number, sl as number, st as number);
    placeWindow({ width, height, center });
    expect(resizeTo).toHaveBeenCalledWith(...size);
    if (place) expect(moveTo).toHaveBeenCalledWith(...place);
    else expect(moveTo).not.toHaveBeenCalled();
  });

  it.each([[null], [{ width: 0, height: 10, center: true }], [{ width: 'x', height: 10, center: true }]])(
    'does nothing with %j (a reloaded page is answered null)',
    (answer) => {
      placeWindow(answer);
      expect(resizeTo).not.toHaveBeenCalled();
    },
  );
});
