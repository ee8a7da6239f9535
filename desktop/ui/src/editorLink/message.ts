// The configuration as the editor hands it to the mapping window ("tovix://mapping-config"), and the two
// window-to-window events of the run: the window asks with "tovix://mapping-ready" once it listens.

import type { HidStreamEndpoint } from '../hid/hidStream';
import type { GlobalSettings } from '../mapping/globalSettings';

export const mappingConfigEvent = 'tovix://mapping-config';
export const mappingReadyEvent = 'tovix://mapping-ready';

/** The members of a configuration document that the run reads; the document itself travels whole. */
export interface RunScene {
  id: string;
  name?: string;
  mappings?: unknown[];
  baseMapIds?: string[];
  defaultBaseMapId?: string | null;
  [member: string]: unknown;
}

export interface RunConfig {
  channels?: string[];
  scenes?: RunScene[];
  globalSettings?: unknown;
  [member: string]: unknown;
}

export interface BaseMapDims {
  width: number;
  height: number;
}

export interface MappingConfigMessage {
  config: RunConfig;
  activeSceneId: string | null;
  displayBaseMapId: string | null;
  displayBaseMapDims: BaseMapDims | null;
  globalSettings: GlobalSettings & Record<string, unknown>;
  hidStream: HidStreamEndpoint | null;
}

/** The channels of a configuration; anything that is not a list of texts reads as none. */
export const channelsOf = (config: RunConfig | null | undefined): string[] =>
  Array.isArray(config?.channels) ? config.channels.filter((c): c is string => typeof c === 'string') : [];
