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
import type { CalibrationOps, CalibrationProgress, CursorLinkCalEvent } from './run';

export function pageCalibrationOps(appVersion: string, onProgress?: (progress: CalibrationProgress) => void): CalibrationOps {
  return {
    calBegin: () => cursorLinkCalBegin().then((sessionId) => String(sessionId)),
    calSetRotation: (target) => cursorLinkCalSetRotation(target),
    calProbe: (sampleId, repeat, point) => cursorLinkCalProbe(sampleId, repeat, point.x, point.y),
    calPenProbe: (sampleId, repeat, point) => cursorLinkCalPenProbe(sampleId, repeat, point.x, point.y),
    calEnd: (result) => cursorLinkCalEnd(result),
    injectTouch: (report) => hidSendTouch(report),
    injectPen: (report) => hidSendPen(report),
    subscribe: (handler) => onCursorLinkCal((payload) => handler(payload as CursorLinkCalEvent)),
    saveCalibration: (deviceKey, record) => calibrationSave(deviceKey, record),
    appVersion,
    logLine: (line) => cursorLinkCalLog(line),
    onProgress,
  };
}
