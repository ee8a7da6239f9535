// How reports reach the phone: the cable (AOA) or the bridge board, chosen by the user or automatically.

import {
  readOutputMethod,
  readSerialPort,
  storageKeys,
  storageRemove,
  storageSet,
  type OutputMethod,
} from '../common/storage';
import { createStore, useStore } from './store';

export interface OutputMethodState {
  method: OutputMethod;
  effectiveMethod: 'aoa' | 'esp32';
  serialPort: string;
}

function initialState(): OutputMethodState {
  const method = readOutputMethod();
  return { method, effectiveMethod: method === 'esp32' ? 'esp32' : 'aoa', serialPort: readSerialPort() };
}

export const outputMethodStore = createStore<OutputMethodState>(initialState());

export function setMethod(method: OutputMethod): void {
  const state = outputMethodStore.get();
  if (method === state.method) return;
  if (method === 'auto') storageRemove(storageKeys.outputTransport);
  else storageSet(storageKeys.outputTransport, method === 'esp32' ? 'serial' : 'aoa');
  outputMethodStore.set({ ...state, method, effectiveMethod: method === 'auto' ? state.effectiveMethod : method });
}

// Used only by the automatic choice, and only while the user left the choice to it.
export function setEffectiveMethod(method: 'aoa' | 'esp32'): void {
  const state = outputMethodStore.get();
  if (state.method !== 'auto' || state.effectiveMethod === method) return;
  outputMethodStore.set({ ...state, effectiveMethod: method });
}

export function setSerialPort(port: string): void {
  const state = outputMethodStore.get();
  if (port === state.serialPort) return;
  storageSet(storageKeys.outputSerialPort, port);
  outputMethodStore.set({ ...state, serialPort: port });
}

export function useOutputMethod() {
  return { ...useStore(outputMethodStore), setMethod, setSerialPort };
}
