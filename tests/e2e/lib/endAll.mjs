// Ends what a test started, one after the other in the order given, skipping what never started: a browser or a page
// is closed, the program and the fake peers are stopped, a fake program is removed, and a folder (a path) is deleted.
import { rmSync } from 'node:fs';

export async function endAll(...started) {
  for (const part of started) {
    if (!part) continue;
    if (typeof part === 'string') rmSync(part, { recursive: true, force: true });
    else if (part.close) await part.close();
    else if (part.stop) await part.stop();
    else part.remove();
  }
}
