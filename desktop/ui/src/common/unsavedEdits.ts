// The editor's unsaved edits, kept beside the program as the person edits and when the program is ended from outside
// (a signal, the session's logout), so that the next start offers them back. One record per profile; the program
// stores its text and gives the same text back.

import { invoke } from '../bridge';
import type { ConfigDocument } from '../profileModel/document';
import { logFailure } from './failures';

export interface KeptEdits {
  profileId: string;
  name: string;
  baseVersion: number;
  config: ConfigDocument;
  keptAt: string;
}

interface Stored {
  profiles: Record<string, { keptAt: string; edits: string }>;
}

// Kept edits whose offer the person put off (closed it without a choice): the editor leaves them kept while it
// holds no edits of its own for that profile, so they are offered again at the next start.
const putOff = new Set<string>();

export function putOffOffer(profileId: string): void {
  putOff.add(profileId);
}

export function keepUnsavedEdits(edits: Omit<KeptEdits, 'keptAt'>): Promise<void> {
  const { profileId, ...rest } = edits;
  putOff.delete(profileId);
  return invoke<null>('unsaved_edits_keep', { profileId, edits: JSON.stringify(rest) }).then(() => undefined);
}

export function dropUnsavedEdits(profileId: string): Promise<void> {
  return invoke<null>('unsaved_edits_drop', { profileId }).then(() => undefined);
}

/** What was kept, newest first; a record the page cannot read is left out. */
export async function readUnsavedEdits(): Promise<KeptEdits[]> {
  const stored = await invoke<Stored>('unsaved_edits_read');
  const kept: KeptEdits[] = [];
  for (const [profileId, { keptAt, edits }] of Object.entries(stored?.profiles ?? {})) {
    try {
      const record = JSON.parse(edits) as Omit<KeptEdits, 'profileId' | 'keptAt'>;
      if (record && typeof record === 'object' && record.config && typeof record.config === 'object')
        kept.push({ ...record, profileId, keptAt });
    } catch {
      // Not of this page's making: it stays in the store, unoffered.
    }
  }
  return kept.sort((a, b) => (a.keptAt < b.keptAt ? 1 : a.keptAt > b.keptAt ? -1 : 0));
}

// The open editor's hold on its kept edits: `flush` keeps what it holds at once, for an end that cannot wait for its
// next keep; `discard` drops them, as the person chose.
interface Holder {
  flush: () => Promise<void>;
  discard: () => Promise<void>;
}
let holder: Holder | null = null;

export function holdUnsavedEdits(next: Holder | null): void {
  holder = next;
}

export function flushUnsavedEdits(): Promise<void> {
  return (holder?.flush() ?? Promise.resolve()).catch(logFailure('[editor] keeping the unsaved edits'));
}

export function discardUnsavedEdits(): Promise<void> {
  return (holder?.discard() ?? Promise.resolve()).catch(logFailure('[editor] dropping the kept edits'));
}

// Edits the person chose to open again, for the editor to take in once their profile is loaded.
let restoring: KeptEdits | null = null;

export function restoreWhenOpened(edits: KeptEdits): void {
  restoring = edits;
}

/** The edits to take in for `profileId`, once; none when none wait for it. */
export function takeRestoring(profileId: string): KeptEdits | null {
  if (restoring?.profileId !== profileId) return null;
  const edits = restoring;
  restoring = null;
  return edits;
}

/** Whether kept edits of `profileId` must stay although the editor holds none: opened again, or put off. */
export function keptForLater(profileId: string): boolean {
  return restoring?.profileId === profileId || putOff.has(profileId);
}
