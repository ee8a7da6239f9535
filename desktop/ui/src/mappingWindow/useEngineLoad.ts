// Every message (each edit in the editor) loads the engine again once the HID stream is ready, at the size of the
// phone the base map was taken on.

import { useEffect, type RefObject } from 'react';
import type { MappingConfigMessage } from '../editorLink/message';
import type { InputCaptureController } from './inputCapture';
import type { MappingSession } from './useMappingSession';

export function useEngineLoad(
  message: MappingConfigMessage | null,
  streamReady: boolean,
  size: { width: number; height: number },
  capture: RefObject<InputCaptureController | null>,
  { router, bridge }: MappingSession,
): void {
  const { width, height } = size;
  useEffect(() => {
    if (!message || !streamReady) return;
    router.flushDevices();
    bridge.load(message, { width, height });
    router.updateConfig(message);
    capture.current?.setReportRateCap(message.globalSettings?.mouseReportRateCap ?? 1000);
  }, [message, streamReady, width, height, capture, router, bridge]);
}
