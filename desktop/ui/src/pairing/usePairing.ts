// The pairing dialog's hold on the companion link while it is open: exactly one pairing token (each replaced one
// is stopped, and so is the last one when the dialog closes), the link's status as its events tell it, the trusted
// phone, and what this PC ships of the App. Answers that arrive after the dialog closed are dropped.

import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../api/commands';
import type {
  CursorLinkCapabilities,
  CursorLinkNegotiation,
  CursorLinkPairing,
  CursorLinkStatus,
  TrustedPhone,
} from '../api/companionLink';
import { onCursorLink } from '../api/events';
import { errorCode } from '../common/errorText';
import { readCapabilities, readInstaller, readStatus, readTrusted, type AppInstallInfo } from './linkReads';
import { logFailure } from '../common/failures';

export interface PairingState {
  pairing: CursorLinkPairing | null;
  error: string | null;
  phase: string | null;
  name: string | null;
  verdict: CursorLinkNegotiation | null;
  appVersion: string | null;
  capabilities: CursorLinkCapabilities | null;
  installer: AppInstallInfo | null;
  trusted: TrustedPhone | null;
  rebinding: boolean;
}

const closed: PairingState = {
  pairing: null,
  error: null,
  phase: 'waiting',
  name: null,
  verdict: null,
  appVersion: null,
  capabilities: null,
  installer: null,
  trusted: null,
  rebinding: false,
};

export function usePairing(open: boolean) {
  const [state, setState] = useState<PairingState>(closed);
  // Bumped on every open, close and new code: an answer for an older round is stale.
  const round = useRef(0);
  const isOpen = useRef(false);
  const held = useRef<string | null>(null);

  const patch = useCallback((change: Partial<PairingState>) => setState((old) => ({ ...old, ...change })), []);

  const release = useCallback(() => {
    const token = held.current;
    held.current = null;
    if (token !== null) api.cursorLinkStop(token).catch(logFailure('[pairing] stopping the pairing'));
  }, []);

  const applyStatus = useCallback(
    (status: CursorLinkStatus | null) =>
      patch({
        phase: status?.phase ?? null,
        verdict: status?.negotiation ?? null,
        appVersion: status?.appVersion ?? null,
        name: status?.phase === 'connected' ? (status.name ?? null) : null,
      }),
    [patch],
  );

  const refreshTrusted = useCallback(async () => {
    const trusted = await readTrusted();
    if (isOpen.current) patch({ trusted });
  }, [patch]);

  const newCode = useCallback(async () => {
    const mine = ++round.current;
    release();
    patch({ error: null, phase: 'waiting', name: null, pairing: null });
    try {
      const pairing = await api.cursorLinkStart();
      if (mine !== round.current)
        return void api
          .cursorLinkStop(pairing.token)
          .catch(logFailure('[pairing] stopping a pairing no longer wanted'));
      held.current = pairing.token;
      patch({ pairing });
    } catch (rejection) {
      if (mine === round.current) patch({ error: errorCode(rejection, 'cursor_link_unavailable') });
      return;
    }
    const status = await readStatus();
    if (mine === round.current) applyStatus(status);
  }, [release, patch, applyStatus]);

  useEffect(() => {
    if (!open) return;
    isOpen.current = true;
    setState(closed);
    void newCode();
    let unlisten: (() => void) | null = null;
    let gone = false;
    onCursorLink((status) => {
      if (gone) return;
      applyStatus(status);
      void refreshTrusted();
      if (status?.phase === 'connected') patch({ rebinding: false });
    }).then((fn) => (gone ? fn() : (unlisten = fn)), logFailure('[pairing] listening to the link'));
    void readStatus().then((status) => !gone && applyStatus(status));
    void refreshTrusted();
    void readCapabilities().then((capabilities) => !gone && patch({ capabilities }));
    void readInstaller().then((installer) => !gone && patch({ installer }));
    return () => {
      gone = true;
      isOpen.current = false;
      round.current += 1;
      unlisten?.();
      release();
      setState(closed);
    };
  }, [open, newCode, applyStatus, refreshTrusted, patch, release]);

  const rebind = useCallback(() => {
    patch({ rebinding: true });
    void newCode();
  }, [patch, newCode]);

  const unpair = useCallback(async () => {
    await api.cursorLinkUnpair().catch(logFailure('[pairing] unpairing'));
    if (!isOpen.current) return;
    patch({ rebinding: false });
    await refreshTrusted();
    if (isOpen.current) await newCode();
  }, [patch, refreshTrusted, newCode]);

  const keepCurrent = useCallback(() => patch({ rebinding: false }), [patch]);

  return { ...state, newCode, rebind, unpair, keepCurrent };
}
