// The mouse reports of a mouse in passthrough: buttons held, relative motion and wheel notches, each report 5 bytes
// (buttons, dx, dy, wheel as signed bytes, and an unused horizontal pan).

// Browser button number → report bit: primary, middle, secondary, back, forward.
const buttonBits = [0x01, 0x04, 0x02, 0x08, 0x10];

export const mouseButtonBit = (button: number): number => (Number.isInteger(button) ? (buttonBits[button] ?? 0) : 0);

// Rounded to the nearest integer and cut to −127..127; motion beyond it in one event is lost, not carried.
function clampDelta(value: number): number {
  const n = Math.round(value);
  if (Number.isNaN(n)) return 0;
  return Math.min(127, Math.max(-127, n));
}

const byte = (signed: number) => signed & 0xff;

export class MouseReportBuilder {
  private buttons = 0;

  buttonDown(button: number): number[] | null {
    const bit = mouseButtonBit(button);
    if (!bit || this.buttons & bit) return null;
    this.buttons |= bit;
    return this.report(0, 0, 0);
  }

  buttonUp(button: number): number[] | null {
    const bit = mouseButtonBit(button);
    if (!bit || !(this.buttons & bit)) return null;
    this.buttons &= ~bit;
    return this.report(0, 0, 0);
  }

  move(dx: number, dy: number): number[] {
    return this.report(clampDelta(dx), clampDelta(dy), 0);
  }

  /** One notch per event whatever its size: away from the user (deltaY below 0) is +1. */
  wheel(deltaY: number): number[] | null {
    if (!(deltaY < 0 || deltaY > 0)) return null;
    return this.report(0, 0, deltaY < 0 ? 1 : -1);
  }

  reset(): void {
    this.buttons = 0;
  }

  private report(dx: number, dy: number, wheel: number): number[] {
    return [this.buttons, byte(dx), byte(dy), byte(wheel), 0];
  }
}
