// The calibration step's choices: which output carries the calibration taps, how its HID session is started, and
// whether a finished record goes to the cloud service.

import type { DeviceSnapshot } from '../providers/deviceStatus';

export interface CalibrationOutputInputs {
  effectiveMethod: 'aoa' | 'esp32';
  serialPort: string;
  snapshot: DeviceSnapshot;
  /** The platform ids of the phones whose readiness is "ready", in snapshot order. */
  readyPhoneIds: readonly string[];
}

export interface CalibrationSessionStart {
  deviceSelector: string;
  devices: string[];
  /** None: the accessory path. */
  transport: { kind: 'serial'; port: string } | undefined;
}

// A bridge on a USB-serial adapter is usable only once its serial driver is.
export function hasUsableOutput({
  effectiveMethod,
  serialPort,
  snapshot,
  readyPhoneIds,
}: CalibrationOutputInputs): boolean {
  if (effectiveMethod !== 'esp32') return readyPhoneIds.length > 0;
  return (
    serialPort.trim() !== '' &&
    (snapshot.bridges ?? []).some((b) => b.role !== 'serial_uart' || b.serialDriverOk === true)
  );
}

/** Touch and pen on the bridge's serial line, or on the first ready phone through the accessory path. */
export function calibrationSessionStart({
  effectiveMethod,
  serialPort,
  readyPhoneIds,
}: CalibrationOutputInputs): CalibrationSessionStart {
  const port = serialPort.trim();
  const serial = effectiveMethod === 'esp32' && port !== '';
  return {
    deviceSelector: serial ? '' : (readyPhoneIds[0] ?? ''),
    devices: ['touch', 'pen'],
    transport: serial ? { kind: 'serial', port } : undefined,
  };
}
