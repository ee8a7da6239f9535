// Keeps the effective output method on the automatic choice while the user leaves it to "auto" and no mapping
// runs, and takes the bridge board's serial port when exactly one is there to take.

import { useEffect } from 'react';
import { useStore } from '../providers/store';
import { useDevice } from '../providers/DeviceProvider';
import { useVerification } from '../providers/VerificationProvider';
import { outputMethodStore, setEffectiveMethod, setSerialPort } from '../providers/outputMethod';
import { chooseOutputMethod } from './outputChoice';
import { logFailure } from '../common/failures';

export function useAutoOutputMethod(listSerialPorts: () => Promise<unknown>): void {
  const { snapshot } = useDevice();
  const verification = useVerification();
  // Choosing "auto" again must choose at once, not keep what the user's last explicit method left behind.
  const { method } = useStore(outputMethodStore);
  useEffect(() => {
    const state = outputMethodStore.get();
    if (method !== 'auto' || snapshot.state === 'running') return;
    const choice = chooseOutputMethod(snapshot, verification.get, state.effectiveMethod);
    setEffectiveMethod(choice);
    if (choice !== 'esp32' || outputMethodStore.get().serialPort !== '') return;
    listSerialPorts().then((ports) => {
      if (!Array.isArray(ports) || ports.length !== 1 || outputMethodStore.get().method !== 'auto') return;
      if (typeof ports[0] === 'string' && ports[0] !== '') setSerialPort(ports[0]);
    }, logFailure('[output] listing the serial ports'));
  }, [snapshot, verification, listSerialPorts, method]);
}
