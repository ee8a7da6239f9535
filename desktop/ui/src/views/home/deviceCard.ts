// What the home view's device card says for each state of the phone or the bridge board.

import type { DotColour } from '../../components/Button';
import type { BridgeStatus, SnapshotState } from '../../providers/deviceStatus';

export interface CardLook {
  // Key of the texts under "device." in the home namespace.
  texts: string;
  dot: DotColour;
  glow: boolean;
  // The tag's frame takes the dot colour, except where nothing is there.
  framed: boolean;
  action: 'manageUsb' | 'openUsb';
}

export const phoneLooks: Record<SnapshotState, CardLook> = {
  disconnected: { texts: 'disconnected', dot: 'grey', glow: false, framed: false, action: 'manageUsb' },
  unactivated: { texts: 'unactivated', dot: 'warn', glow: false, framed: true, action: 'openUsb' },
  ready: { texts: 'ready', dot: 'ok', glow: true, framed: true, action: 'manageUsb' },
  // A running mapping reads as ready, with the accent's dot.
  running: { texts: 'ready', dot: 'accent', glow: true, framed: true, action: 'manageUsb' },
};

export const bridgeLooks: Record<BridgeStatus, CardLook> = {
  absent: { texts: 'esp32.absent', dot: 'grey', glow: false, framed: false, action: 'openUsb' },
  driverNeeded: { texts: 'esp32.driverNeeded', dot: 'warn', glow: false, framed: true, action: 'openUsb' },
  detected: { texts: 'esp32.detected', dot: 'ok', glow: true, framed: true, action: 'manageUsb' },
};
