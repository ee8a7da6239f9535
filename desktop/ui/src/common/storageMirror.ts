// The page's settings outlive its origin: local storage belongs to the origin, and the origin changes with the port
// the program serves on (the remembered one taken by another listener, a second instance). The program keeps a copy
// of the page's keys; before the page boots, the copy is laid into local storage, and every change the page makes
// is written through to it. A key the program holds as removed is removed here too; a key only this origin holds,
// or one this origin's storage changed since it last agreed with the copy, goes to the copy.

import { invoke } from '../bridge';
import { mirrorStorageChanges } from './storage';
import { logFailure } from './failures';

type Entries = Record<string, string | null>;
interface Stored {
  entries: Entries;
}

export interface MirrorBridge {
  read: () => Promise<Stored | null>;
  write: (changes: Entries) => Promise<unknown>;
}

declare global {
  interface Window {
    /** The program's copy as the program laid it into the page it served: no round trip before the page boots. */
    __tovixPageStorage?: Stored | null;
  }
}

// The copy the served page carries, taken once; a page served without it (the program could not read its folder)
// asks for it.
function servedCopy(): Promise<Stored | null> | null {
  if (typeof window === 'undefined' || !('__tovixPageStorage' in window)) return null;
  const copy = window.__tovixPageStorage ?? null;
  delete window.__tovixPageStorage;
  return Promise.resolve(copy);
}

const programBridge: MirrorBridge = {
  read: () => servedCopy() ?? invoke<Stored | null>('page_storage_read'),
  write: (changes) => invoke('page_storage_write', { changes }),
};

// What this origin's storage held when it last agreed with the copy: a key that differs from it was changed here
// since (by this origin's storage alone), and the change is this origin's to give; one that does not takes the copy's.
export const syncedKey = 'tovix.storageMirror.synced';

// The page's own keys; whatever else the origin's storage holds is not ours to copy.
const isPageKey = (key: string) => key.startsWith('tovix') && key !== syncedKey;

// A page whose program does not answer in time boots on what its origin holds.
const readDeadlineMs = 3000;

function localEntries(storage: Storage): Entries {
  const entries: Entries = {};
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null && isPageKey(key)) entries[key] = storage.getItem(key);
  }
  return entries;
}

function readSynced(storage: Storage): Entries | null {
  try {
    const value: unknown = JSON.parse(storage.getItem(syncedKey) ?? 'null');
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Entries) : null;
  } catch {
    return null;
  }
}

// What this origin and the program's copy last agreed on: what was sent or read, never what only this origin holds
// (a key written straight to the storage stays a change of this origin's until it is sent).
function writeSynced(storage: Storage, agreed: Entries): void {
  try {
    storage.setItem(syncedKey, JSON.stringify(agreed));
  } catch {
    // Full or unavailable: the next boot takes this origin's keys for changes of its own, which the copy then holds.
  }
}

function withDeadline<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('page storage: no answer')), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(err instanceof Error ? err : new Error(String(err)));
      },
    );
  });
}

const valueIn = (entries: Entries, key: string) => (key in entries ? entries[key] : null);

/**
 * Lays the program's copy into local storage and starts writing changes through. Resolves when the page may boot;
 * never rejects: without the copy the page boots on its origin's storage, and its changes are still sent.
 */
export async function loadStorageMirror(
  bridge: MirrorBridge = programBridge,
  deadlineMs = readDeadlineMs,
): Promise<void> {
  let storage: Storage;
  try {
    storage = globalThis.localStorage;
    if (!storage) return;
  } catch {
    return;
  }
  const known: Entries = {};
  const send = (changes: Entries) => {
    Object.assign(known, changes);
    void bridge.write(changes).catch(logFailure('[storage] keeping a setting in the program'));
  };
  try {
    const stored = (await withDeadline(bridge.read(), deadlineMs))?.entries ?? {};
    const local = localEntries(storage);
    const synced = readSynced(storage);
    const fromHere: Entries = {};
    for (const key of new Set([...Object.keys(stored), ...Object.keys(local)])) {
      if (!isPageKey(key)) continue;
      const here = valueIn(local, key);
      const changedHere = synced !== null && here !== valueIn(synced, key);
      if (changedHere || !(key in stored)) {
        if (here !== null || key in stored) fromHere[key] = here;
        continue;
      }
      const copy = stored[key];
      try {
        if (copy === null) storage.removeItem(key);
        else storage.setItem(key, copy);
      } catch {
        // Full or unavailable: the page keeps what it has.
      }
    }
    Object.assign(known, stored);
    if (Object.keys(fromHere).length > 0) send(fromHere);
    writeSynced(storage, known);
  } catch {
    // No answer: the page boots on its origin's storage.
  }
  mirrorStorageChanges((key, value) => {
    if (!isPageKey(key)) return;
    if (!(key in known && known[key] === value)) send({ [key]: value });
    writeSynced(storage, known);
  });
}
