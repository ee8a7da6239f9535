// The create wizard: name, channels, base maps (only with the pad) and a review, then a new profile with one
// "Default" scene holding the uploaded base maps. An upload belongs to the opening of the wizard that started it:
// one that ends after the wizard closed is left in the inbox, and a profile is not created while one is on its way.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { DialogButtons, Modal } from '../../components/Modal';
import { fieldStyle } from '../../components/fieldStyle';
import { useProfiles } from '../../providers/ProfilesProvider';
import { newProfileDocument } from '../../providers/profileRules';
import { errorText } from '../../common/errorText';
import { UploadDropZone } from '../../upload/UploadDropZone';
import { channelTable } from '../../components/ChannelChip';
import { ChannelToggle } from './ChannelToggle';
import { shownStep, wizardSteps } from './wizardSteps';

interface CreateWizardProps {
  open: boolean;
  onClose: () => void;
  onOpenTemplates: () => void;
  onCreated: (profileId: string) => void;
}

const startChannels = ['keyboard', 'pad'];
// The tallest step, the base map's with its drop zone, in either language.
const wizardMinHeight = 300;

const Heading = ({ title, hint }: { title: string; hint: string }) => (
  <div style={{ marginBottom: 12 }}>
    <h3 style={{ margin: 0, fontSize: 15, color: 'var(--ink-0)' }}>{title}</h3>
    <p style={{ margin: '4px 0 0', fontSize: 12, color: 'var(--ink-2)' }}>{hint}</p>
  </div>
);

export function CreateWizard({ open, onClose, onOpenTemplates, onCreated }: CreateWizardProps) {
  const { t, i18n } = useTranslation('library');
  const { create } = useProfiles();
  const [at, setAt] = useState(0);
  const [name, setName] = useState('');
  const [channels, setChannels] = useState<string[]>(startChannels);
  const [baseMapIds, setBaseMapIds] = useState<string[]>([]);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [uploading, setUploading] = useState(0);
  const nameField = useRef<HTMLInputElement>(null);
  // Counts the wizard's openings; an upload's answer is taken only by the opening that started it.
  const opening = useRef(0);
  // The size of each uploaded base map: the first one decides the profile's orientation.
  const sizes = useRef(new Map<string, { width: number; height: number }>());

  const steps = wizardSteps(channels);
  const index = shownStep(steps, at);
  const step = steps[index];
  const last = index === steps.length - 1;

  useEffect(() => {
    if (open && step === 'name') nameField.current?.focus();
  }, [open, step]);

  const reset = () => {
    setAt(0);
    setName('');
    setChannels(startChannels);
    setBaseMapIds([]);
    sizes.current.clear();
    setCreating(false);
    setError(null);
    setUploading(0);
    opening.current += 1;
  };
  const close = () => {
    reset();
    onClose();
  };

  const toggle = (id: string) =>
    setChannels((list) => (list.includes(id) ? list.filter((c) => c !== id) : [...list, id]));
  const channelNames = channels
    .map((id) => t(`channels.${id}.name`, { ns: 'common' }))
    .join(t('listSeparator', { ns: 'common' }));
  const imageCount =
    uploading > 0
      ? t('wizard.baseMap.pending')
      : baseMapIds.length > 0
        ? t('wizard.baseMap.count', { n: baseMapIds.length, count: baseMapIds.length })
        : null;
  const ownUploads = () => {
    const mine = opening.current;
    return {
      onUploaded: (record: { id: string; width?: number | null; height?: number | null }) => {
        if (opening.current !== mine) return;
        if (typeof record.width === 'number' && typeof record.height === 'number')
          sizes.current.set(record.id, { width: record.width, height: record.height });
        setBaseMapIds((ids) => (ids.includes(record.id) ? ids : [...ids, record.id]));
      },
      onUploading: (change: 1 | -1) => {
        if (opening.current === mine) setUploading((n) => n + change);
      },
    };
  };

  const canGoOn = step === 'name' ? name.trim() !== '' : step === 'channels' ? channels.length > 0 : true;

  // The answer belongs to the opening that asked: once that one is closed, the new profile simply shows in the
  // library and neither a wizard opened since nor the editor is touched.
  const finish = async () => {
    const mine = opening.current;
    setCreating(true);
    setError(null);
    try {
      const firstSize = sizes.current.get(baseMapIds[0] ?? '') ?? null;
      const detail = await create(newProfileDocument(name, channels, baseMapIds, crypto.randomUUID(), firstSize));
      if (opening.current !== mine) return;
      reset();
      onClose();
      onCreated(detail.id);
    } catch (err) {
      if (opening.current !== mine) return;
      setError(errorText(i18n, err));
      setCreating(false);
    }
  };

  return (
    <Modal open={open} title={t('wizard.title')} onClose={close} width={520}>
      {/* One height for every step (that of the tallest), its buttons at the bottom: the dialog must not jump as the
          user goes from step to step. */}
      <div
        data-testid="create-wizard"
        data-step={step}
        style={{ display: 'flex', flexDirection: 'column', minHeight: wizardMinHeight }}
      >
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 14 }}>
          <span style={{ fontFamily: 'var(--mono)', fontSize: 10.5, color: 'var(--ink-2)' }}>
            {t('wizard.stepLabel', { step: index + 1, total: steps.length })}
          </span>
          <span style={{ display: 'flex', gap: 4 }}>
            {steps.map((s, i) => (
              <span
                key={s}
                style={{
                  height: 6,
                  width: i === index ? 18 : 6,
                  borderRadius: 3,
                  background: i <= index ? 'var(--accent)' : 'var(--surface-3)',
                }}
              />
            ))}
          </span>
        </div>

        {step === 'name' && (
          <>
            <button
              type="button"
              data-testid="wizard-from-template"
              onClick={() => {
                close();
                onOpenTemplates();
              }}
              style={{
                width: '100%',
                textAlign: 'left',
                padding: 12,
                font: 'inherit',
                background: 'var(--accent-tint)',
                border: '1px solid var(--accent)',
                borderRadius: 'var(--radius-card)',
                color: 'var(--ink-0)',
                cursor: 'pointer',
              }}
            >
              <strong style={{ display: 'block' }}>{t('wizard.fromTemplate')}</strong>
              <span style={{ fontSize: 12, color: 'var(--ink-2)' }}>{t('wizard.fromTemplateHint')}</span>
            </button>
            <div
              style={{
                margin: '14px 0',
                textAlign: 'center',
                fontFamily: 'var(--mono)',
                fontSize: 10.5,
                color: 'var(--ink-3)',
              }}
            >
              {t('wizard.orScratch')}
            </div>
            <Heading title={t('wizard.name.title')} hint={t('wizard.name.hint')} />
            <input
              ref={nameField}
              data-testid="wizard-name"
              value={name}
              placeholder={t('wizard.name.placeholder')}
              onChange={(event) => setName(event.target.value)}
              style={{ ...fieldStyle, width: '100%' }}
            />
          </>
        )}

        {step === 'channels' && (
          <>
            <Heading title={t('wizard.channels.title')} hint={t('wizard.channels.hint')} />
            <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 8 }}>
              {channelTable.map((info) => (
                <ChannelToggle
                  key={info.id}
                  info={info}
                  selected={channels.includes(info.id)}
                  onToggle={() => toggle(info.id)}
                />
              ))}
            </div>
          </>
        )}

        {step === 'baseMap' && (
          <>
            <Heading title={t('wizard.baseMap.title')} hint={t('wizard.baseMap.padHint')} />
            <UploadDropZone compact {...ownUploads()} />
            <p style={{ margin: '10px 0 0', fontSize: 12, color: 'var(--ink-2)' }}>
              {imageCount ?? t('wizard.baseMap.reviewLater')}
            </p>
          </>
        )}

        {step === 'review' && (
          <>
            <h3 style={{ margin: '0 0 12px', fontSize: 15, color: 'var(--ink-0)' }}>{t('wizard.review.title')}</h3>
            <dl
              data-testid="wizard-review"
              style={{ display: 'grid', gridTemplateColumns: 'auto 1fr', gap: '6px 16px', margin: 0 }}
            >
              <dt style={{ color: 'var(--ink-2)' }}>{t('wizard.review.name')}</dt>
              <dd style={{ margin: 0, color: 'var(--ink-0)' }}>{name.trim()}</dd>
              <dt style={{ color: 'var(--ink-2)' }}>{t('wizard.review.channels')}</dt>
              <dd style={{ margin: 0, color: 'var(--ink-0)' }}>{channelNames}</dd>
              {channels.includes('pad') && (
                <>
                  <dt style={{ color: 'var(--ink-2)' }}>{t('wizard.review.baseMap')}</dt>
                  <dd style={{ margin: 0, color: 'var(--ink-0)' }}>{imageCount ?? t('wizard.baseMap.skip')}</dd>
                </>
              )}
            </dl>
          </>
        )}

        {error && (
          <p role="alert" style={{ margin: '12px 0 0', color: 'var(--err)' }}>
            {error}
          </p>
        )}

        <DialogButtons style={{ marginTop: 'auto', paddingTop: 18 }}>
          {index === 0 ? (
            <Button onClick={close}>{t('wizard.cancel')}</Button>
          ) : (
            <Button disabled={creating} onClick={() => setAt(index - 1)}>
              {t('wizard.back')}
            </Button>
          )}
          {step === 'baseMap' && baseMapIds.length === 0 && uploading === 0 && (
            <Button onClick={() => setAt(index + 1)}>{t('wizard.baseMap.skip')}</Button>
          )}
          {last ? (
            <Button variant="primary" disabled={creating || uploading > 0} onClick={() => void finish()}>
              {creating ? t('wizard.creating') : t('wizard.finish')}
            </Button>
          ) : (
            <Button variant="primary" disabled={!canGoOn} onClick={() => setAt(index + 1)}>
              {t('wizard.next')}
            </Button>
          )}
        </DialogButtons>
      </div>
    </Modal>
  );
}
