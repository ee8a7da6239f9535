// The HID stream and report commands as the mapping window's page uses them: the stream records into the page's
// runtime perf sampler, and the commands are the session's four send commands.

import { hidSendKey, hidSendMouse, hidSendPen, hidSendTouch, perf } from '../api/commands';
import { currentWindow } from '../bridge';
import { connectHidStream, type HidStreamEndpoint, type HidStreamHandle } from './hidStream';
import { HidStreamLink } from './hidStreamLink';
import type { ReportCommands } from './reportWriters';
import { logFailure } from '../common/failures';

export const connectPageHidStream = (endpoint: HidStreamEndpoint): Promise<HidStreamHandle> =>
  connectHidStream(endpoint, { perf });

export const pageReportCommands: ReportCommands = {
  key: hidSendKey,
  mouse: hidSendMouse,
  touch: hidSendTouch,
  pen: hidSendPen,
};

/** The mapping window's stream link: a failed connection closes the window, and the editor then ends the session. */
export const pageHidStreamLink = (): HidStreamLink =>
  new HidStreamLink({
    connect: connectPageHidStream,
    onConnectFailed: () => void currentWindow.close().catch(logFailure('[window] closing')),
  });
