// The mapping window's hotkeys: a mode toggle for each source in dual use, and the rotation key.

import type { ChannelFlags } from '../profileModel/channels';
import type { GlobalSettings } from '../profileModel/globalSettings';

export type Hotkey = 'keyboard' | 'mouse' | 'rotate';

/** The hotkey a key name is under the settings and channels, or null for an ordinary key. */
export function hotkeyOf(keyName: string | null, settings: GlobalSettings, flags: ChannelFlags): Hotkey | null {
  if (keyName === null) return null;
  if (keyName === settings.keyboardToggleHotkey && flags.keyboardDualUse) return 'keyboard';
  if (keyName === settings.mouseToggleHotkey && flags.mouseDualUse) return 'mouse';
  if (settings.rotateHotkey && keyName === settings.rotateHotkey) return 'rotate';
  return null;
}
