// The notice shown once after a template import: the scenes carry the author's guides, so replace the base maps.

import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { DialogButtons, Modal } from '../../components/Modal';

export function PostImportNotice({
  open,
  onDismiss,
  onReplace,
}: {
  open: boolean;
  onDismiss: () => void;
  onReplace: () => void;
}) {
  const { t } = useTranslation('library');
  return (
    <Modal open={open} title={t('templates.postImport.title')} onClose={onDismiss} width={440}>
      <p data-testid="post-import-body" style={{ margin: '0 0 16px', color: 'var(--ink-1)' }}>
        {t('templates.postImport.body')}
      </p>
      <DialogButtons>
        <Button onClick={onDismiss}>{t('templates.postImport.dismiss')}</Button>
        <Button variant="primary" onClick={onReplace}>
          {t('templates.postImport.replace')}
        </Button>
      </DialogButtons>
    </Modal>
  );
}
