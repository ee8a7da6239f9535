// The configuration as the editor hands it to the mapping window ("tovix://mapping-config"), and the two
// window-to-window events of the run: the window asks with "tovix://mapping-ready" once it listens.

import type { HidStreamEndpoint } from '../hid/hidStream';
import type { ConfigDocument } from '../profileModel/document';
import type { GlobalSettings } from '../profileModel/globalSettings';

export const mappingConfigEvent = 'tovix://mapping-config';
export const mappingReadyEvent = 'tovix://mapping-ready';

export interface BaseMapDims {
  width: number;
  height: number;
}

/** The document travels whole, as the editor holds it. */
export interface MappingConfigMessage {
  config: ConfigDocument;
  activeSceneId: string | null;
  displayBaseMapId: string | null;
  displayBaseMapDims: BaseMapDims | null;
  globalSettings: GlobalSettings & Record<string, unknown>;
  hidStream: HidStreamEndpoint | null;
}

/** The channels of a configuration; anything that is not a list of texts reads as none (the window's copy comes
 * from another window). */
export const channelsOf = (config: ConfigDocument | null | undefined): string[] =>
  Array.isArray(config?.channels) ? config.channels.filter((c): c is string => typeof c === 'string') : [];
