import { describe, expect, it } from 'vitest';
import type { TrustedPhone } from '../api/companionLink';
import { pairingDialogState, versionLess, type DialogFacts } from './pairingRules';

describe('versionLess', () => {
  it.each([
    ['1.2', '1.2.0', false],
    ['1.2.0', '1.2', false],
    ['1.9', '1.10', true],
    ['1.10', '1.9', false],
    ['1.x', '1.0', false],
    ['1.x', '1.1', true],
    ['1.0', '1.x', false],
    ['0.9.9', '1', true],
    ['2', '1.99.99', false],
    ['1.2.3', '1.2.3', false],
    ['1.2.3-beta', '1.2.4', true],
    ['', '0.0.1', true],
  ])('%s older than %s: %s', (a, b, older) => expect(versionLess(a, b)).toBe(older));
});

const phone: TrustedPhone = {
  deviceKey: 'k',
  name: 'Pixel',
  appVersion: '1.0.0',
  lastConnectedAt: '2026-01-01T00:00:00Z',
};
const facts = (over: Partial<DialogFacts>): DialogFacts => ({
  phase: 'waiting',
  verdict: null,
  appVersion: null,
  bundledAppVersion: '1.2.0',
  trusted: null,
  rebinding: false,
  installOpenChoice: null,
  ...over,
});

describe('pairingDialogState', () => {
  it.each<[string, Partial<DialogFacts>, { showingCode: boolean; updateAvailable: boolean; installOpen: boolean }]>([
    ['no phone paired yet', {}, { showingCode: true, updateAvailable: false, installOpen: true }],
    [
      'a trusted phone offline',
      { phase: 'offline', trusted: phone },
      { showingCode: false, updateAvailable: false, installOpen: false },
    ],
    [
      'a trusted phone while rebinding',
      { phase: 'offline', trusted: phone, rebinding: true },
      { showingCode: true, updateAvailable: false, installOpen: false },
    ],
    [
      'connected with the bundled version',
      { phase: 'connected', trusted: phone, verdict: 'compatible', appVersion: '1.2' },
      { showingCode: false, updateAvailable: false, installOpen: false },
    ],
    [
      'connected with an older app',
      { phase: 'connected', trusted: phone, verdict: 'compatible', appVersion: '1.1.9' },
      { showingCode: false, updateAvailable: true, installOpen: true },
    ],
    [
      'connected with a newer app',
      { phase: 'connected', trusted: phone, verdict: 'compatible', appVersion: '1.10.0' },
      { showingCode: false, updateAvailable: false, installOpen: false },
    ],
    [
      'connected, app version unknown',
      { phase: 'connected', trusted: phone },
      { showingCode: false, updateAvailable: false, installOpen: false },
    ],
    [
      'connected, capabilities unknown',
      { phase: 'connected', trusted: phone, appVersion: '0.1', bundledAppVersion: null },
      { showingCode: false, updateAvailable: false, installOpen: false },
    ],
    [
      'an outdated app',
      { phase: 'incompatible', trusted: phone, verdict: 'appOutdated', appVersion: '0.1' },
      { showingCode: true, updateAvailable: false, installOpen: true },
    ],
    [
      'an outdated desktop',
      { phase: 'incompatible', trusted: phone, verdict: 'desktopOutdated', appVersion: '9.0' },
      { showingCode: true, updateAvailable: false, installOpen: false },
    ],
    [
      'a verdict other than compatible while connected',
      { phase: 'connected', trusted: phone, verdict: 'revoked', appVersion: '0.1' },
      { showingCode: true, updateAvailable: false, installOpen: false },
    ],
    [
      'the user folded the open step',
      { installOpenChoice: false },
      { showingCode: true, updateAvailable: false, installOpen: false },
    ],
    [
      'the user opened the folded step',
      { phase: 'offline', trusted: phone, installOpenChoice: true },
      { showingCode: false, updateAvailable: false, installOpen: true },
    ],
  ])('%s', (_, over, expected) => {
    const state = pairingDialogState(facts(over));
    expect({
      showingCode: state.showingCode,
      updateAvailable: state.updateAvailable,
      installOpen: state.installOpen,
    }).toEqual(expected);
  });
});
