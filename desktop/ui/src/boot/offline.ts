// What a page shows once the program behind it has stopped: in a browser tab that stays open (window host
// `none`) it must not look alive. Plain DOM over everything, so it shows whatever state the views are in.

import type { TFunction } from 'i18next';

export const offlineNoticeId = 'tovix-offline';

export function showOfflineNotice(t: TFunction, doc: Document = document): void {
  if (doc.getElementById(offlineNoticeId)) return;
  const notice = doc.createElement('div');
  notice.id = offlineNoticeId;
  notice.setAttribute('role', 'alert');
  notice.dataset.testid = 'offline-notice';
  Object.assign(notice.style, {
    position: 'fixed',
    inset: '0',
    zIndex: '2147483647',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: '8px',
    background: 'rgba(8, 10, 14, 0.92)',
    color: '#e6e8ec',
    font: '14px system-ui, sans-serif',
    textAlign: 'center',
  });
  const title = doc.createElement('strong');
  title.style.fontSize = '18px';
  title.textContent = t('common:offline.title');
  const hint = doc.createElement('span');
  hint.style.opacity = '0.75';
  hint.textContent = t('common:offline.hint');
  notice.append(title, hint);
  doc.body.append(notice);
}
