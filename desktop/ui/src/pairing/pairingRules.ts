// What the pairing dialog and the companion-app view derive from the companion link's state: whether the phone is
// connected or of a version that cannot work with this PC, whether its app is older than the one this PC ships,
// whether the pairing code shows and whether the install step starts open.

import type { CursorLinkNegotiation, TrustedPhone } from '../api/companionLink';

// A part that is not a plain decimal number ("x", "", "2-beta") counts as 0, and so does a missing one.
const versionPart = (part: string | undefined) =>
  part !== undefined && /^\d+$/.test(part.trim()) ? Number(part.trim()) : 0;

/** Whether version a is older than version b, part by part: 1.2 and 1.2.0 are equal, 1.10 is newer than 1.9. */
export function versionLess(a: string, b: string): boolean {
  const [x, y] = [a.split('.'), b.split('.')];
  for (let at = 0; at < Math.max(x.length, y.length); at++) {
    const [p, q] = [versionPart(x[at]), versionPart(y[at])];
    if (p !== q) return p < q;
  }
  return false;
}

export interface LinkFacts {
  phase: string | null;
  verdict: CursorLinkNegotiation | null;
  appVersion: string | null;
  bundledAppVersion: string | null;
}

export interface LinkState {
  connected: boolean;
  incompatible: boolean;
  updateAvailable: boolean;
}

export function linkState({ phase, verdict, appVersion, bundledAppVersion }: LinkFacts): LinkState {
  const connected = phase === 'connected';
  const incompatible = phase === 'incompatible' || (verdict !== null && verdict !== 'compatible');
  const updateAvailable =
    connected &&
    !incompatible &&
    !!appVersion &&
    !!bundledAppVersion &&
    appVersion !== bundledAppVersion &&
    versionLess(appVersion, bundledAppVersion);
  return { connected, incompatible, updateAvailable };
}

export interface DialogFacts extends LinkFacts {
  trusted: TrustedPhone | null;
  rebinding: boolean;
  /** The user's own choice of whether the install step is open; null until the user folds or unfolds it. */
  installOpenChoice: boolean | null;
}

export interface DialogState extends LinkState {
  showingCode: boolean;
  installOpen: boolean;
}

export function pairingDialogState(facts: DialogFacts): DialogState {
  const link = linkState(facts);
  const hasTrusted = facts.trusted !== null;
  return {
    ...link,
    showingCode: !hasTrusted || facts.rebinding || link.incompatible,
    installOpen:
      facts.installOpenChoice ??
      (link.updateAvailable ||
        (link.incompatible && facts.verdict === 'appOutdated') ||
        (!link.connected && !hasTrusted)),
  };
}
