// The official QQ group: its number to copy, the join QR code and the join link.

import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import iconUrl from '../../assets/icon.png';
import { openUrl } from '../../bridge';
import { qrCodeSvg } from '../../api/commands';
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';
import { useSession } from '../../providers/SessionProvider';
import { svgImageSource } from '../../common/safeLinks';
import { communityGroup, type CommunityGroup } from './community';
import { logFailure } from '../../common/failures';

function GroupDialog({ group, onClose }: { group: CommunityGroup; onClose: () => void }) {
  const { t } = useTranslation('home');
  const [qr, setQr] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!group.qrcode) return;
    let gone = false;
    qrCodeSvg(group.qrcode).then(
      (svg) => {
        if (gone) return;
        const source = svgImageSource(svg);
        if (source) setQr(source);
        else setFailed(true);
      },
      () => !gone && setFailed(true),
    );
    return () => {
      gone = true;
    };
  }, [group.qrcode]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(group.qq);
      setCopied(true);
    } catch {
      // No clipboard: nothing to say.
    }
  };

  return (
    <Modal open title={t('qgroup.title')} onClose={onClose} width={360}>
      <div
        data-testid="qgroup-dialog"
        style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12 }}
      >
        {group.qq && (
          <Button title={t('qgroup.copyHint')} onClick={() => void copy()}>
            {t('qgroup.groupNo')}{' '}
            <span className="tovix-selectable" style={{ fontFamily: 'var(--mono)', margin: '0 6px' }}>
              {group.qq}
            </span>
            {t('qgroup.copy')}
          </Button>
        )}
        {copied && <span style={{ color: 'var(--ok)' }}>{t('qgroup.copied')}</span>}
        <div
          style={{
            position: 'relative',
            width: 280,
            height: 280,
            padding: 14,
            background: '#fff',
            borderRadius: 'var(--radius-card)',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          {qr && !failed ? (
            <>
              <img data-testid="qgroup-qr" src={qr} alt="" style={{ width: '100%', height: '100%' }} />
              <span
                style={{
                  position: 'absolute',
                  width: 56,
                  height: 56,
                  borderRadius: 12,
                  background: '#000',
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                }}
              >
                <img src={iconUrl} alt="" style={{ width: 40, height: 40 }} />
              </span>
            </>
          ) : (
            <span style={{ color: '#555' }}>{!group.qrcode || failed ? t('qgroup.qrUnavailable') : ''}</span>
          )}
        </div>
        <p style={{ margin: 0, color: 'var(--ink-2)' }}>{t('qgroup.scanHint')}</p>
        {group.url && (
          <Button
            variant="primary"
            onClick={async () => {
              await copy();
              if (group.url) void openUrl(group.url).catch(logFailure('[link] opening a community link'));
            }}
          >
            {t('qgroup.join')}
          </Button>
        )}
      </div>
    </Modal>
  );
}

export function CommunityCard() {
  const { t } = useTranslation('home');
  const { bootstrap } = useSession();
  const [open, setOpen] = useState(false);
  const group = communityGroup(bootstrap?.config);
  if (!group) return null;
  return (
    <div>
      <Button data-testid="qgroup-entry" onClick={() => setOpen(true)}>
        {t('qgroup.entry')}
      </Button>
      {open && <GroupDialog group={group} onClose={() => setOpen(false)} />}
    </div>
  );
}
