// Why a phone's App and this PC cannot work together, and what to update. A PC that is too old also gets the
// product's web site to open or copy.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { CursorLinkNegotiation } from '../api/companionLink';
import { openUrl } from '../bridge';
import { Button } from '../components/Button';
import { productWebsiteUrl } from '../common/buildSettings';
import { logFailure } from '../common/failures';

interface VersionVerdictBannerProps {
  verdict: CursorLinkNegotiation;
  appVersion: string | null;
  bundledAppVersion: string | null;
}

const copiedMs = 1500;

export function VersionVerdictBanner({ verdict, appVersion, bundledAppVersion }: VersionVerdictBannerProps) {
  const { t } = useTranslation('editor', { keyPrefix: 'global.cursor.pair' });
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(productWebsiteUrl);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), copiedMs);
  };

  // Only the two outdated verdicts have a title of their own; a refused or revoked phone reads as a mismatch.
  const title = verdict === 'appOutdated' || verdict === 'desktopOutdated' ? t(`${verdict}.title`) : t('incompatible');
  return (
    <div
      role="alert"
      data-testid="version-verdict"
      data-verdict={verdict}
      style={{
        border: '1px solid var(--err)',
        borderRadius: 'var(--radius-control)',
        padding: '8px 10px',
        fontSize: 12,
      }}
    >
      <div style={{ fontWeight: 600, color: 'var(--err)' }}>{title}</div>
      <div style={{ color: 'var(--ink-1)', marginTop: 2 }}>
        {verdict === 'appOutdated'
          ? t('appOutdated.body', { current: appVersion || '—', bundled: bundledAppVersion || '—' })
          : t('desktopOutdated.body')}
      </div>
      {verdict === 'desktopOutdated' && (
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 6 }}>
          <span className="tovix-selectable" style={{ fontFamily: 'var(--mono)', flex: 1, wordBreak: 'break-all' }}>
            {productWebsiteUrl}
          </span>
          <Button onClick={() => void openUrl(productWebsiteUrl).catch(logFailure('[link] opening the web site'))}>
            {t('openLink')}
          </Button>
          <Button onClick={() => void copy()}>{t(copied ? 'copied' : 'copyLink')}</Button>
        </div>
      )}
    </div>
  );
}
