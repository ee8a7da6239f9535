// The small set of input events that the capture hands to the router.

export interface KeyEvent {
  type: 'down' | 'up';
  /** The browser's physical key code. */
  code: string;
  /** The engine's key name, or null for a key that has none. */
  keyName: string | null;
  /** The HID keyboard usage, or null for a key that is never passed through. */
  hidUsage: number | null;
  /** Auto-repeat; always false for "up". */
  repeat: boolean;
}

export interface ButtonEvent {
  type: 'down' | 'up';
  /** The browser's button number. */
  button: number;
  keyName: string | null;
}

export interface MotionEvent {
  dx: number;
  dy: number;
  /** The cursor's position in the phone frame, percent 0 to 100. */
  x: number;
  y: number;
}

export interface WheelEvent {
  /** Browser sign: negative is away from the user. */
  deltaY: number;
}

export interface InputSink {
  onKey(event: KeyEvent): void;
  onButton(event: ButtonEvent): void;
  onMotion(event: MotionEvent): void;
  onWheel(event: WheelEvent): void;
  /** The window lost the focus. */
  onPause(): void;
}
