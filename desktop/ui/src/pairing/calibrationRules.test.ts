import { describe, expect, it } from 'vitest';
import { emptySnapshot, type Bridge } from '../providers/deviceStatus';
import { calibrationSessionStart, hasUsableOutput, type CalibrationOutputInputs } from './calibrationRules';

const uart = (serialDriverOk: boolean): Bridge => ({ role: 'serial_uart', serialDriverOk });
const native: Bridge = { role: 'native_usb', serialDriverOk: false };
const inputs = (over: Partial<CalibrationOutputInputs>, bridges: Bridge[] = []): CalibrationOutputInputs => ({
  effectiveMethod: 'aoa',
  serialPort: '',
  snapshot: { ...emptySnapshot, bridges },
  readyPhoneIds: [],
  ...over,
});

describe('calibration output', () => {
  it.each<[string, CalibrationOutputInputs, boolean]>([
    ['cable with a ready phone', inputs({ readyPhoneIds: ['1-2'] }), true],
    ['cable without a ready phone', inputs({}, [native]), false],
    [
      'bridge on a port whose adapter driver is ok',
      inputs({ effectiveMethod: 'esp32', serialPort: '/dev/ttyUSB0' }, [uart(true)]),
      true,
    ],
    [
      'bridge on an adapter without its driver',
      inputs({ effectiveMethod: 'esp32', serialPort: '/dev/ttyUSB0' }, [uart(false)]),
      false,
    ],
    [
      'bridge on its native USB port',
      inputs({ effectiveMethod: 'esp32', serialPort: '/dev/ttyACM0' }, [uart(false), native]),
      true,
    ],
    [
      'bridge without a port',
      inputs({ effectiveMethod: 'esp32', serialPort: '  ', readyPhoneIds: ['1-2'] }, [native]),
      false,
    ],
    [
      'bridge chosen with none plugged in',
      inputs({ effectiveMethod: 'esp32', serialPort: '/dev/ttyUSB0', readyPhoneIds: ['1-2'] }),
      false,
    ],
  ])('%s: usable %s', (_, given, usable) => expect(hasUsableOutput(given)).toBe(usable));

  it.each<[string, CalibrationOutputInputs, ReturnType<typeof calibrationSessionStart>]>([
    [
      'the serial bridge: empty selector, trimmed port',
      inputs({ effectiveMethod: 'esp32', serialPort: ' /dev/ttyUSB0 ', readyPhoneIds: ['1-2'] }, [uart(true)]),
      { deviceSelector: '', devices: ['touch', 'pen'], transport: { kind: 'serial', port: '/dev/ttyUSB0' } },
    ],
    [
      'the cable: the first ready phone',
      inputs({ readyPhoneIds: ['1-2', '1-3'] }),
      { deviceSelector: '1-2', devices: ['touch', 'pen'], transport: undefined },
    ],
    [
      'the cable with a serial port left over',
      inputs({ serialPort: '/dev/ttyUSB0', readyPhoneIds: ['1-2'] }),
      { deviceSelector: '1-2', devices: ['touch', 'pen'], transport: undefined },
    ],
  ])('%s', (_, given, start) => expect(calibrationSessionStart(given)).toEqual(start));
});
