// Opening links with the system's default handler through the shell's opener plug-in.

import { pageBridge } from './page';
import { logFailure } from '../common/failures';

const OPENABLE = ['http:', 'https:', 'mailto:', 'tel:'];

export function openUrl(url: string): Promise<void> {
  return pageBridge().invoke('plugin:opener|open_url', { url });
}

export function openPath(path: string): Promise<void> {
  return pageBridge().invoke('plugin:opener|open_path', { path });
}

export function revealItemInDir(path: string): Promise<void> {
  return pageBridge().invoke('plugin:opener|reveal_item_in_dir', { path });
}

/**
 * Sends link clicks that would open a new window to the system's browser instead: a primary-button click the page
 * has not cancelled, without Meta or Alt, on a link whose target is "_blank" or with Ctrl or Shift held, to an
 * http, https, mailto or tel URL. Every other click keeps the page's own behaviour.
 */
export function installLinkOpener(root: Document = document): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = (event.target as Element | null)?.closest?.('a');
    if (!link || !(link instanceof HTMLAnchorElement)) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url: URL;
    try {
      url = new URL(link.href, root.baseURI);
    } catch {
      return;
    }
    if (!OPENABLE.includes(url.protocol)) return;
    event.preventDefault();
    void openUrl(url.href).catch(logFailure('[link] opening a link'));
  };
  root.addEventListener('click', onClick);
  return () => root.removeEventListener('click', onClick);
}

/** The program's roaming application-data folder. */
export function appDataDir(): Promise<string> {
  return pageBridge().invoke<string>('plugin:path|app_data_dir', {});
}
