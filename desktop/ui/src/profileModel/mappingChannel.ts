// The input channel a mapping listens on, so the editor can tell when the profile has that channel turned off.

import { isMappingType, type Mapping } from './document';
import { channelOfKeyName, type InputChannel } from './keyNames';
import { readShortcut } from './shortcut';

export function mappingChannel(mapping: Mapping): InputChannel {
  if (isMappingType(mapping, 'Aiming') || isMappingType(mapping, 'FreeLook')) return 'mouse';
  const primary = isMappingType(mapping, 'Dpad') ? mapping.up : (mapping as Record<string, unknown>).shortcut;
  const keyName = readShortcut(primary).keyName;
  return keyName ? channelOfKeyName(keyName) : 'keyboard';
}
