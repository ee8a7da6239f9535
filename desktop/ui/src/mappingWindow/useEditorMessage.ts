// The editor's running configuration: the latest message it sends; once the listener is in place the editor is
// asked for it.

import { useEffect, useState } from 'react';
import { emitTo, listen } from '../bridge';
import { mappingConfigEvent, mappingReadyEvent, type MappingConfigMessage } from '../editorLink/message';
import { logFailure } from '../common/failures';

export function useEditorMessage(): MappingConfigMessage | null {
  const [message, setMessage] = useState<MappingConfigMessage | null>(null);
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | null = null;
    listen<MappingConfigMessage>(mappingConfigEvent, (payload) => {
      if (!gone && payload && typeof payload === 'object') setMessage(payload);
    }).then((fn) => {
      if (gone) return fn();
      unlisten = fn;
      void emitTo('main', mappingReadyEvent, null).catch(
        logFailure('[mapping] asking the editor for its configuration'),
      );
    }, logFailure('[mapping] listening to the editor'));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  return message;
}
