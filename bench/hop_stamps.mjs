// The hop stamps a program writes when TOVIX_HOP_STAMPS names a file (libs/tovix-base's hop_stamps.hpp): read back
// by the benches, and each input's hops put between its start and its arrival at the phone.

import { closeSync, openSync, readSync } from 'node:fs';

const headBytes = 64;
const recordBytes = 16;
const capacity = 1 << 18;

// The hops by number, in the order an input meets them.
export const hops = ['page_message', 'engine_queued', 'engine_took', 'report_queued', 'worker_took', 'transfer_start',
  'transfer_out', 'motion_flushed'];

// How many records the file holds so far (0 while the program has not made it).
export function stampCount(path) {
  let fd;
  try {
    fd = openSync(path, 'r');
  } catch {
    return 0;
  }
  try {
    const head = Buffer.alloc(16);
    if (readSync(fd, head, 0, 16, 0) < 16 || head.toString('latin1', 0, 8) !== 'TVXHOPS1') return 0;
    return Number(head.readBigUInt64LE(8));
  } finally {
    closeSync(fd);
  }
}

// The records written since `from` (a count read before): {ms (wall clock), hop (name)}, in the order written.
export function stampsSince(path, from) {
  const to = stampCount(path);
  const first = Math.max(from, to - capacity);
  if (to <= first) return [];
  const fd = openSync(path, 'r');
  try {
    const out = [];
    const buffer = Buffer.alloc(recordBytes);
    for (let n = first; n < to; n++) {
      readSync(fd, buffer, 0, recordBytes, headBytes + (n % capacity) * recordBytes);
      const ns = buffer.readBigInt64LE(0);
      out.push({ ms: Number(ns / 1000n) / 1000, hop: hops[buffer.readUInt32LE(8) - 1] ?? 'unknown' });
    }
    return out;
  } finally {
    closeSync(fd);
  }
}

// For one input that started at `startMs` and reached the phone at `arrivalMs` (both on the wall clock): the first
// stamp of each hop between the two, by name. `slackMs` lets a stamp fall that much before the start, for a start
// time good only to the page's clock offset.
export function hopsOf(stamps, startMs, arrivalMs, slackMs = 0.05) {
  const found = {};
  for (const s of stamps) {
    if (s.ms < startMs - slackMs || s.ms > arrivalMs + slackMs) continue;
    if (found[s.hop] === undefined) found[s.hop] = s.ms;
  }
  return found;
}
