// The HID stream and report commands as the mapping window's page uses them: the stream records into the page's
// runtime perf sampler, and the commands are the session's four send commands.

import { hidSendKey, hidSendMouse, hidSendPen, hidSendTouch, perf } from '../api/commands';
import { connectHidStream, type HidStreamEndpoint, type HidStreamHandle } from './hidStream';
import type { ReportCommands } from './reportWriters';

export const connectPageHidStream = (endpoint: HidStreamEndpoint): Promise<HidStreamHandle> =>
  connectHidStream(endpoint, { perf });

export const pageReportCommands: ReportCommands = {
  key: hidSendKey,
  mouse: hidSendMouse,
  touch: hidSendTouch,
  pen: hidSendPen,
};
