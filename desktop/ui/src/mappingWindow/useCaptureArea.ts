// The capture on the area below the mapping window's header, asked for at once; the stage tells it where the phone
// frame is.

import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import type { CaptureHold, CaptureProblem, FrameRect, InputCaptureController } from './inputCapture';
import { pageInputCapture } from './page';
import type { MappingSession } from './useMappingSession';

export function useCaptureArea(area: RefObject<HTMLDivElement | null>, { router, bridge }: MappingSession) {
  const [captured, setCaptured] = useState(false);
  const [problem, setProblem] = useState<CaptureProblem | null>(null);
  const [hold, setHold] = useState<CaptureHold | null>(null);
  const captureRef = useRef<InputCaptureController | null>(null);
  const frameRef = useRef<{ size: { width: number; height: number }; rect: FrameRect | null }>({
    size: { width: 0, height: 0 },
    rect: null,
  });

  useEffect(() => {
    const element = area.current;
    if (!element) return;
    const capture = pageInputCapture(element, router, setCaptured, setProblem, setHold);
    captureRef.current = capture;
    // The stage measured its frame before this effect ran.
    capture.setFrameSize(frameRef.current.size.width, frameRef.current.size.height);
    capture.setFrameRect(frameRef.current.rect);
    capture.setAiming(bridge.isAimingActive());
    capture.requestCapture();
    return () => {
      capture.dispose();
      captureRef.current = null;
    };
  }, [area, router, bridge]);

  const onFrame = useCallback((frame: { width: number; height: number }, rect: FrameRect | null) => {
    frameRef.current = { size: frame, rect };
    captureRef.current?.setFrameSize(frame.width, frame.height);
    captureRef.current?.setFrameRect(rect);
  }, []);

  return { captured, problem, hold, capture: captureRef, onFrame };
}
