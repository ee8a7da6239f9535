// The keyboard reports of a keyboard in passthrough: physical key codes to HID keyboard usages, and the state of
// pressed keys from which every 8-byte report is made (modifier bits, a reserved byte, six key slots).

const usages = new Map<string, number>();
for (let i = 0; i < 26; i++) usages.set(`Key${String.fromCharCode(65 + i)}`, 4 + i);
for (let d = 1; d <= 9; d++) usages.set(`Digit${d}`, 29 + d);
usages.set('Digit0', 39);
for (let f = 1; f <= 12; f++) usages.set(`F${f}`, 57 + f);
for (let d = 1; d <= 9; d++) usages.set(`Numpad${d}`, 88 + d);
usages.set('Numpad0', 98);
for (const [code, usage] of Object.entries({
  Enter: 40,
  Escape: 41,
  Backspace: 42,
  Tab: 43,
  Space: 44,
  Minus: 45,
  Equal: 46,
  BracketLeft: 47,
  BracketRight: 48,
  Backslash: 49,
  Semicolon: 51,
  Quote: 52,
  Backquote: 53,
  Comma: 54,
  Period: 55,
  Slash: 56,
  CapsLock: 57,
  Delete: 76,
  ArrowRight: 79,
  ArrowLeft: 80,
  ArrowDown: 81,
  ArrowUp: 82,
  NumpadEnter: 88,
  ControlLeft: 224,
  ShiftLeft: 225,
  AltLeft: 226,
  MetaLeft: 227,
  ControlRight: 228,
  ShiftRight: 229,
  AltRight: 230,
  MetaRight: 231,
}))
  usages.set(code, usage);

/** The HID usage of a browser key code, or null for a key that is never passed through. */
export const hidUsageOfCode = (code: string): number | null => usages.get(code) ?? null;

const isModifier = (usage: number) => usage >= 224 && usage <= 231;

/** The bit of a modifier usage (224..231) in the report's first byte; 0 for any other usage. */
export const modifierBitOfUsage = (usage: number): number => (isModifier(usage) ? 1 << (usage - 224) : 0);

const maxSlots = 6;

export class KeyboardReportBuilder {
  private modifiers = 0;
  // In the order pressed; a seventh key is dropped, and so is its release.
  private slots: number[] = [];

  /** The new report, or null when the press changed nothing. */
  keyDown(usage: number): number[] | null {
    const bit = modifierBitOfUsage(usage);
    if (bit) {
      if (this.modifiers & bit) return null;
      this.modifiers |= bit;
      return this.report();
    }
    if (this.slots.includes(usage) || this.slots.length >= maxSlots) return null;
    this.slots.push(usage);
    return this.report();
  }

  keyUp(usage: number): number[] | null {
    const bit = modifierBitOfUsage(usage);
    if (bit) {
      if (!(this.modifiers & bit)) return null;
      this.modifiers &= ~bit;
      return this.report();
    }
    const at = this.slots.indexOf(usage);
    if (at < 0) return null;
    this.slots.splice(at, 1);
    return this.report();
  }

  reset(): void {
    this.modifiers = 0;
    this.slots = [];
  }

  report(): number[] {
    const out = [this.modifiers, 0, ...this.slots];
    while (out.length < 8) out.push(0);
    return out;
  }
}
