// The JSON lines a program prints: each line that parses reaches `handler`; any other line is passed over.
import { createInterface } from 'node:readline';

export function onJsonLines(stream, handler) {
  createInterface({ input: stream }).on('line', (text) => {
    let record;
    try {
      record = JSON.parse(text);
    } catch {
      return;
    }
    handler(record);
  });
}
