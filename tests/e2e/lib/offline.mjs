// Keeps a program under test off the network's names: it runs (through offline-run.sh) with a resolver file of the
// test's own whose one name server is a trap on a loopback address of its own. The trap answers every query
// "refused" at once and remembers the name asked for; `check` fails the test file (its exit code) when any name was
// looked up, since everything a test serves sits at a numeric loopback address and nothing needs a name.

import dgram from 'node:dgram';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const OFFLINE_RUN = fileURLToPath(new URL('./offline-run.sh', import.meta.url));

// The name a DNS query asks for (labels of the question section).
function queriedName(message) {
  const labels = [];
  for (let at = 12; at < message.length && message[at] !== 0 && labels.length < 128; at += message[at] + 1)
    labels.push(message.subarray(at + 1, at + 1 + message[at]).toString('latin1'));
  return labels.join('.');
}

function bindTrap(socket, address) {
  return new Promise((resolve) => {
    socket.once('error', () => resolve(false));
    socket.bind(53, address, () => resolve(true));
  });
}

// `what` names the program in the failure. Resolves with {resolvConf, lookups, spawnArgs, check, close}.
export async function startResolverTrap(what) {
  const dir = mkdtempSync(join(tmpdir(), 'tovix-e2e-resolver-'));
  const lookups = [];
  let socket = null;
  let address = null;
  // Port 53 needs root; where it cannot be had, the name server is an address nothing listens on, which refuses too.
  for (let attempt = 0; attempt < 8 && !socket; attempt++) {
    const candidate = `127.${53 + (attempt % 4)}.${Math.floor(Math.random() * 254) + 1}.${Math.floor(Math.random() * 254) + 1}`;
    const trial = dgram.createSocket('udp4');
    if (await bindTrap(trial, candidate)) {
      socket = trial;
      address = candidate;
    } else {
      trial.close();
      address ??= candidate;
    }
  }
  socket?.on('message', (message, peer) => {
    if (message.length < 12) return;
    lookups.push(queriedName(message));
    const refused = Buffer.from(message);
    refused[2] |= 0x80; // an answer
    refused[3] = (refused[3] & 0xf0) | 5; // REFUSED
    socket.send(refused, peer.port, peer.address);
  });
  const resolvConf = join(dir, 'resolv.conf');
  writeFileSync(resolvConf, `nameserver ${address}\noptions timeout:1 attempts:1\n`, { mode: 0o644 });

  let checked = false;
  const check = () => {
    if (checked) return;
    checked = true;
    if (lookups.length === 0) return;
    const names = [...new Set(lookups)].join(', ');
    process.stderr.write(`${what} looked up ${lookups.length} name(s) outside loopback: ${names}\n`);
    process.exitCode = 1;
  };
  process.once('exit', check);

  return {
    resolvConf,
    lookups,
    // The command and arguments that run `program` behind the trap, and the environment that goes with them.
    spawnArgs: (program, args, env) => {
      const { LD_PRELOAD: preload = '', ...rest } = env;
      return [OFFLINE_RUN, [program, ...args], { ...rest, E2E_RESOLV_CONF: resolvConf, E2E_PRELOAD: preload }];
    },
    check,
    // Idempotent: a test may stop its program twice.
    close: () => {
      check();
      socket?.close();
      socket = null;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Chromium's flag that keeps it from looking up the names its own services use (component updates, the Google
// account): everything a test or bench serves sits at a numeric loopback address, and pages need no name.
export const NO_NAME_LOOKUPS = '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost';

// A `chromium` for the program's browser window host, first on its PATH: the real one with `flags`, kept from
// looking up names, as the test's own browser is.
export const chromiumShim = (flags = '') => `#!/bin/sh\nexec /usr/bin/chromium ${flags} "${NO_NAME_LOOKUPS}" "$@"\n`;
