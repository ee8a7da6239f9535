// What the HID stream test runs inside the page: the UI's own command bridge and session command, and the mapping
// window's stream link, report writers and builders, bundled from desktop/ui/src into one script (window.tovixStream).

export { hidSessionStart } from '../../../desktop/ui/src/api/commands.ts';
export { connectPageHidStream, pageReportCommands } from '../../../desktop/ui/src/hid/page.ts';
export { HidStreamLink } from '../../../desktop/ui/src/hid/hidStreamLink.ts';
export { createReportWriters } from '../../../desktop/ui/src/hid/reportWriters.ts';
export { KeyboardReportBuilder, hidUsageOfCode } from '../../../desktop/ui/src/hid/keyboardReport.ts';
export { MouseReportBuilder } from '../../../desktop/ui/src/hid/mouseReport.ts';
export { buildPenHoverReport, buildTouchReport } from '../../../desktop/ui/src/hid/reports.ts';
export { toHidUnits } from '../../../desktop/ui/src/calibration/geometry.ts';
