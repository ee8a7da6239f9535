// The input router's writers, one per report kind: through the open HID stream when there is one, else through the
// send command of the kind. The keyboard and mouse writers write only for a profile that has that channel.
// Nothing a writer meets is shown: a report that cannot go is dropped.

import type { HidStreamHandle, StreamKind } from './hidStream';
import type { KeyboardReportBuilder } from './keyboardReport';
import type { MouseReportBuilder } from './mouseReport';

export interface ReportCommands {
  key: (report: number[]) => Promise<unknown>;
  mouse: (report: number[]) => Promise<unknown>;
  touch: (report: number[]) => Promise<unknown>;
  pen: (report: number[]) => Promise<unknown>;
}

export interface ReportWriterDeps {
  stream: () => HidStreamHandle | null;
  channels: () => readonly string[];
  commands: ReportCommands;
}

export interface ReportWriters {
  keyboard(report: number[]): void;
  mouse(report: number[]): void;
  touch(report: number[]): void;
  pen(report: number[]): void;
  /** Releases every key at the phone and empties the builder. */
  flushKeyboard(builder: KeyboardReportBuilder): void;
  /** Releases every button at the phone and empties the builder. */
  flushMouse(builder: MouseReportBuilder): void;
}

export function createReportWriters({ stream, channels, commands }: ReportWriterDeps): ReportWriters {
  const writer = (kind: StreamKind, command: (report: number[]) => Promise<unknown>) => (report: number[]) => {
    const handle = stream();
    if (!handle) {
      // Dropped, as the header says: reports come at input rate, and the next one carries the whole state again.
      command(report).catch(() => {});
      return;
    }
    try {
      handle.send(kind, report);
    } catch {
      // A stream that closed under us: lost until the session starts again.
    }
  };
  const onChannel = (channel: string, write: (report: number[]) => void) => (report: number[]) => {
    if (channels().includes(channel)) write(report);
  };
  const keyboard = onChannel('keyboard', writer('keyboard', commands.key));
  const mouse = onChannel('mouse', writer('mouse', commands.mouse));
  return {
    keyboard,
    mouse,
    touch: writer('touch', commands.touch),
    pen: writer('pen', commands.pen),
    flushKeyboard(builder) {
      builder.reset();
      keyboard(new Array(8).fill(0));
    },
    flushMouse(builder) {
      builder.reset();
      mouse(new Array(5).fill(0));
    },
  };
}
