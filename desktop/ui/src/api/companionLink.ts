// The records of the companion link and the calibration stores as the native side hands them to the page.

export type CursorLinkPhase = 'offline' | 'connected' | 'incompatible';
export type CursorLinkNegotiation = 'compatible' | 'appOutdated' | 'desktopOutdated' | 'incompatible' | 'revoked';

/** `cursor_link_status` and the payload of "tovix://cursor-link". */
export interface CursorLinkStatus {
  phase: CursorLinkPhase;
  name?: string;
  negotiation?: CursorLinkNegotiation;
  appVersion?: string;
  appProtocol?: number;
}

/** `cursor_link_start`: a pairing token with its QR payload and manual code. */
export interface CursorLinkPairing {
  token: string;
  payload: string;
  qrSvg: string;
  host: string;
  port: number;
  manualCode: string;
  expiresInSeconds: number;
  reachable: boolean;
}

export interface CursorLinkCapabilities {
  desktopVersion: string;
  protocol: number;
  bundledAppVersion: string;
}

/** The trusted phone, without its secret. */
export interface TrustedPhone {
  deviceKey: string;
  name: string;
  appVersion: string;
  lastConnectedAt: string;
}

/** The phone's description (`cursor_link_device`). */
export interface DeviceFingerprint {
  manufacturer: string;
  brand: string;
  device: string;
  model: string;
  natW: number;
  natH: number;
  density?: number;
  api?: number;
}

/** `cursor_link_rotation`: the phone's surface rotation in degrees and its screen size in that rotation. */
export interface PhoneRotation {
  surfaceRotation: number;
  wPx: number;
  hPx: number;
}

/** The payload of "tovix://cursor-link-cal". */
export type CursorLinkCalEvent =
  | { kind: 'ready'; sessionId: string; rotation: number; wPx: number; hPx: number; capW: number; capH: number }
  | { kind: 'hit' | 'penHit'; sessionId: string; sampleId: string; repeat: number; fx: number; fy: number }
  | { kind: 'device'; fingerprint: DeviceFingerprint }
  | ({ kind: 'rot' } & PhoneRotation);

/** A profile's calibration selection; the store may carry further members. */
export interface ProfileCalibrationSelection {
  selectedDeviceKey: string | null;
  allowedManualRotations?: number[];
  manualRotation?: number | null;
  [member: string]: unknown;
}
