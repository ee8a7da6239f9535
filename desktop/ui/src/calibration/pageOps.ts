// The calibration run's operations as the calibration step gives them: the companion link's calibration commands,
// the HID session's touch and pen sends, the calibration store, and the companion link's calibration events.

import {
  calibrationSave,
  cursorLinkCalBegin,
  cursorLinkCalEnd,
  cursorLinkCalLog,
  cursorLinkCalPenProbe,
  cursorLinkCalProbe,
  cursorLinkCalSetRotation,
  hidSendPen,
  hidSendTouch,
} from '../api/commands';
import { onCursorLinkCal } from '../api/events';
import type { CalibrationOps, CalibrationProgress } from './run';

// A failed injection goes into the console and the session log, then fails the run as before.
const reported = (name: string, send: (report: number[]) => Promise<unknown>) => (report: number[]) =>
  send(report).catch((error: unknown) => {
    const line = `${name} failed ${JSON.stringify(report)} ${typeof error === 'string' ? error : JSON.stringify(error)}`;
    console.error(line);
    // The line is in the console already; the session log is the second copy.
    void cursorLinkCalLog(line).catch(() => {});
    throw error;
  });

export function pageCalibrationOps(
  appVersion: string,
  onProgress?: (progress: CalibrationProgress) => void,
): CalibrationOps {
  return {
    calBegin: () => cursorLinkCalBegin().then((sessionId) => String(sessionId)),
    calSetRotation: (target) => cursorLinkCalSetRotation(target),
    calProbe: (sampleId, repeat, point) => cursorLinkCalProbe(sampleId, repeat, point.x, point.y),
    calPenProbe: (sampleId, repeat, point) => cursorLinkCalPenProbe(sampleId, repeat, point.x, point.y),
    calEnd: (result) => cursorLinkCalEnd(result),
    injectTouch: reported('hidSendTouch', hidSendTouch),
    injectPen: reported('hidSendPen', hidSendPen),
    subscribe: (handler) => onCursorLinkCal(handler),
    saveCalibration: (deviceKey, record) => calibrationSave(deviceKey, record),
    appVersion,
    logLine: (line) => cursorLinkCalLog(line),
    onProgress,
  };
}
