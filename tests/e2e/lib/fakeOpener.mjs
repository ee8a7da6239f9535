// A stand-in `xdg-open`, first on the PATH of the program under test, that writes down what it was asked to open.

import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function fakeOpener() {
  const bin = mkdtempSync(join(tmpdir(), 'tovix-e2e-opener-'));
  const record = join(bin, 'opened');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return {
    path: `${bin}:${process.env.PATH}`,
    opened: () => (existsSync(record) ? readFileSync(record, 'utf8').trim().split('\n') : []),
    remove: () => rmSync(bin, { recursive: true, force: true }),
  };
}
