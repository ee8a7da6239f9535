// A save whose answer never arrived may or may not be stored. Before the next save goes out, the profile is read
// back and compared with what that save sent, so a save that did land is neither sent again (the cloud would
// refuse its version) nor taken for someone else's change.

import type { ConfigDocument } from '../../profileModel/document';
import type { ProfileDetail } from '../../providers/profileRules';
import { errorCode } from '../../common/errorText';
import type { UnsettledSave } from './editorState';

// Failures after which the cloud may hold the save: the connection broke before the answer, the answer could
// not be read, or something between answered for the service.
const outcomeUnknown = new Set(['network_error', 'invalid_response', 'server_error']);
export const saveOutcomeUnknown = (error: unknown) => outcomeUnknown.has(errorCode(error));

// Equal as JSON values, whatever the order of members; a member that is null reads as one that is absent, as the
// program writes a stored document without them. The version stamp the save adds is not part of the content.
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((item, i) => sameValue(item, b[i]));
  }
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  const keysOf = (o: object) => Object.keys(o).filter((k) => (o as Record<string, unknown>)[k] != null);
  const [ka, kb] = [keysOf(a), keysOf(b)];
  return (
    ka.length === kb.length &&
    ka.every(
      (k) => Object.hasOwn(b, k) && sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
    )
  );
}

const withoutStamp = (document: unknown) => {
  if (document === null || typeof document !== 'object') return document;
  const { minClientVersion: _stamp, ...rest } = document as Record<string, unknown>;
  return rest;
};

export const sameDocument = (stored: unknown, sent: ConfigDocument) =>
  sameValue(withoutStamp(stored), withoutStamp(sent));

/** What the cloud's copy says of the unsettled save: stored, not stored, or another save came first. */
export function settleOutcome(
  stored: ProfileDetail,
  unsettled: UnsettledSave,
): 'stored' | 'notStored' | 'changedElsewhere' {
  const version = stored.currentVersion ?? 1;
  if (version === unsettled.baseVersion) return 'notStored';
  if (version === unsettled.baseVersion + 1 && sameDocument(stored.configData, unsettled.sent)) return 'stored';
  return 'changedElsewhere';
}
