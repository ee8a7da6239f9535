// At start, edits the editor kept when the program was ended from outside are offered back, one profile at a time:
// opened again in the editor, or discarded.

import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../components/Button';
import { DialogButtons, Modal } from '../components/Modal';
import { logFailure } from '../common/failures';
import { relativeTimeText } from '../common/formatters';
import {
  dropUnsavedEdits,
  putOffOffer,
  readUnsavedEdits,
  restoreWhenOpened,
  type KeptEdits,
} from '../common/unsavedEdits';
import { useNavigation } from '../providers/NavigationProvider';
import { useSession } from '../providers/SessionProvider';

export function KeptEditsOffer() {
  const { t, i18n } = useTranslation();
  const { status } = useSession();
  const { openEditor } = useNavigation();
  const [offers, setOffers] = useState<KeptEdits[] | null>(null);
  // Read once the session is there: the profiles are the session's.
  const ready = status === 'ready';
  useEffect(() => {
    if (!ready) return;
    let live = true;
    readUnsavedEdits().then(
      (kept) => live && setOffers((old) => old ?? kept),
      (error) => {
        logFailure('[editor] reading the kept edits')(error);
        if (live) setOffers((old) => old ?? []);
      },
    );
    return () => {
      live = false;
    };
  }, [ready]);

  const offer = offers?.[0] ?? null;
  const next = () => setOffers((old) => old?.slice(1) ?? null);
  const open = () => {
    if (!offer) return;
    restoreWhenOpened(offer);
    openEditor(offer.profileId, 'home');
    next();
  };
  const discard = () => {
    if (!offer) return;
    void dropUnsavedEdits(offer.profileId).catch(logFailure('[editor] dropping the kept edits'));
    next();
  };
  // Closed without a choice, the edits stay kept and are offered again at the next start.
  const later = () => {
    if (!offer) return;
    putOffOffer(offer.profileId);
    next();
  };
  return (
    <Modal
      open={offer !== null}
      title={offer ? t('keptEdits.title') : ''}
      onClose={later}
      closeLabel={t('actions.close')}
      width={440}
    >
      {offer && (
        <div data-testid="kept-edits-offer">
          <p style={{ margin: '0 0 16px', color: 'var(--ink-1)' }}>
            {t('keptEdits.body', { name: offer.name, time: relativeTimeText(offer.keptAt, i18n.language) })}
          </p>
          <DialogButtons>
            <Button variant="danger" onClick={discard}>
              {t('keptEdits.discard')}
            </Button>
            <Button variant="primary" onClick={open}>
              {t('keptEdits.open')}
            </Button>
          </DialogButtons>
        </div>
      )}
    </Modal>
  );
}
