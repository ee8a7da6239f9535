// The driver install wizard: review what will change, resolve a verified package, install it through the driver
// helper, and restore the previous driver when a change began. Never retries by itself.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../../api/commands';
import { Button } from '../../components/Button';
import { DialogButtons, Modal } from '../../components/Modal';
import type { Phone } from '../../providers/deviceStatus';
import { nativeLanguage } from '../../common/language';
import { scopedErrorText } from '../../common/errorText';
import { Callout, Field, Note, Row, Tag, TextInput, toneColour, type Tone } from '../parts';
import type { DeviceInterface } from '../usb/usbRules';
import {
  isSubscribed,
  markSubscribed,
  reviewFacts,
  validEmail,
  WizardFlow,
  initialWizard,
  type InstallPlan,
  type WizardState,
} from './wizardFlow';
import { Icon } from '../../components/Icon';

const settleMs = 800;
// The wizard's steps differ in length; the dialog keeps the height of its longest (the package plan) throughout.
const wizardHeight = 560;
const checkNames = ['infSha256', 'catSha256', 'packageSha256', 'hardwareIdMatch', 'authenticode'] as const;

function Working({ title, body }: { title: string; body: string }) {
  return (
    <div style={{ textAlign: 'center', padding: '16px 0' }}>
      <Icon name="hourglass" size={22} style={{ color: 'var(--ink-1)' }} />
      <div style={{ fontWeight: 600, color: 'var(--ink-0)', margin: '6px 0' }}>{title}</div>
      <Note>{body}</Note>
    </div>
  );
}

// A step fills the dialog, its buttons at the foot.
const stepStyle = { flex: 1, display: 'flex', flexDirection: 'column' } as const;

function Buttons({ children }: { children: ReactNode }) {
  // At the dialog's foot whatever the step's length, so the buttons stay where they were.
  return <DialogButtons style={{ marginTop: 'auto', paddingTop: 14 }}>{children}</DialogButtons>;
}

function PlanStep({ plan }: { plan: InstallPlan }) {
  const { t, i18n } = useTranslation('usb');
  const source = plan.source === 'cache' ? 'cache' : 'cloud';
  const signature = plan.signatureStatus;
  const signatureText = !signature
    ? t('wizard.plan.none')
    : ['valid', 'ev_signed', 'invalid', 'unsigned'].includes(signature)
      ? t(`wizard.plan.signatureStatus.${signature}`)
      : signature;
  const reason = plan.verification?.failureReason;
  return (
    <div data-testid="wizard-plan">
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 4 }}>
        <span style={{ color: 'var(--ink-2)', fontSize: 12 }}>{t('wizard.plan.source')}</span>
        <Tag tone={source === 'cache' ? 'ok' : 'accent'}>{t(`wizard.plan.sources.${source}`)}</Tag>
        <Tag tone={plan.ready ? 'ok' : 'err'}>{t(plan.ready ? 'wizard.plan.ready' : 'wizard.plan.notReady')}</Tag>
      </div>
      <Note>{t(`wizard.plan.sourceExplain.${source}`)}</Note>
      <Row label={t('wizard.plan.interface')}>
        {plan.interface?.hardwareId ?? plan.targetHardwareId ?? t('wizard.plan.none')}
      </Row>
      <Row label={t('wizard.plan.packageKey')}>{plan.packageKey || t('wizard.plan.none')}</Row>
      <Row label={t('wizard.plan.signature')}>{signatureText}</Row>
      <div style={{ margin: '10px 0 4px', fontSize: 12, fontWeight: 600, color: 'var(--ink-1)' }}>
        {t('wizard.plan.verification')}
      </div>
      {checkNames.map((name) => {
        const result = plan.verification?.[name];
        const [mark, tone, text]: [string, Tone, string] =
          result === 'pass'
            ? ['✓', 'ok', t('wizard.plan.checkStatus.pass')]
            : result === 'fail'
              ? ['✕', 'err', t('wizard.plan.checkStatus.fail')]
              : [
                  '–',
                  'grey',
                  name === 'authenticode'
                    ? t('wizard.plan.checks.authenticodeDeferred')
                    : t('wizard.plan.checkStatus.skipped'),
                ];
        return (
          <Row key={name} label={t(`wizard.plan.checks.${name}`)}>
            <span style={{ color: toneColour[tone] }}>{`${mark} ${text}`}</span>
          </Row>
        );
      })}
      {reason && (
        <Note tone="err">
          {scopedErrorText(i18n, 'usb', reason, {
            group: 'wizard.plan.failure',
            fallback: 'wizard.plan.failure.generic',
          })}
        </Note>
      )}
      <div style={{ margin: '10px 0 4px', fontSize: 12, fontWeight: 600, color: 'var(--ink-1)' }}>
        {t('wizard.plan.recovery')}
      </div>
      <Row label={t('wizard.plan.recoveryDriver')}>{plan.recoveryPoint?.originalService || t('wizard.plan.none')}</Row>
      <Row label={t('wizard.plan.recoveryInf')}>{plan.recoveryPoint?.originalInf || t('wizard.plan.none')}</Row>
      <Note>{t('wizard.plan.recoveryNote')}</Note>
      <Callout title={t('wizard.plan.installTitle')}>{t('wizard.plan.dryRunBody')}</Callout>
    </div>
  );
}

function NotifyForm({
  pending,
  phone,
  onClose,
}: {
  pending: { packageKey: string; requestId: string };
  phone: Phone;
  onClose: () => void;
}) {
  const { t, i18n } = useTranslation('usb');
  const [email, setEmail] = useState('');
  const [subscribed, setSubscribed] = useState(() => isSubscribed(pending.packageKey));
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [available, setAvailable] = useState(false);
  const submit = async () => {
    if (!validEmail(email)) return setError(t('pending.errorInvalid'));
    setSubmitting(true);
    try {
      const language = i18n.language.toLowerCase().startsWith('zh') ? 'zh' : 'en';
      const answer = (await api.driverSubscribeNotification(
        pending.packageKey,
        pending.requestId,
        email,
        language,
        phone.name,
      )) as { status?: unknown };
      if (answer?.status === 'already_available') setAvailable(true);
      else {
        markSubscribed(pending.packageKey);
        setSubscribed(true);
      }
    } catch {
      setError(t('pending.errorGeneric'));
    } finally {
      setSubmitting(false);
    }
  };
  return (
    <div data-testid="wizard-pending" style={stepStyle}>
      <div style={{ fontWeight: 600, color: 'var(--ink-0)', marginBottom: 6 }}>{t('pending.heading')}</div>
      {subscribed ? (
        <>
          <Note tone="ok">{t('pending.subscribed')}</Note>
          <Buttons>
            <Button variant="primary" onClick={onClose}>
              {t('wizard.done')}
            </Button>
          </Buttons>
        </>
      ) : (
        <>
          <Note>{t('pending.body')}</Note>
          <Field label={t('pending.emailLabel')}>
            <TextInput
              type="email"
              maxLength={254}
              value={email}
              placeholder={t('pending.emailPlaceholder')}
              disabled={submitting}
              invalid={error !== null}
              onChange={(event) => {
                setEmail(event.target.value);
                setError(null);
              }}
            />
          </Field>
          {error && <Note tone="err">{error}</Note>}
          {available && <Note tone="ok">{t('pending.alreadyAvailable')}</Note>}
          <Buttons>
            <Button onClick={onClose}>{t('pending.dismiss')}</Button>
            <Button variant="primary" disabled={submitting || !validEmail(email)} onClick={() => void submit()}>
              {t(submitting ? 'pending.submitting' : 'pending.submit')}
            </Button>
          </Buttons>
        </>
      )}
    </div>
  );
}

export function DriverWizard({
  phone,
  iface,
  onClose,
  onActivated,
}: {
  phone: Phone;
  iface: DeviceInterface;
  onClose: () => void;
  onActivated: () => void;
}) {
  const { t, i18n } = useTranslation('usb');
  const [state, setState] = useState<WizardState>(initialWizard);
  const activated = useRef(onActivated);
  activated.current = onActivated;
  // One flow per dialog: the dialog is opened again for another phone or interface.
  const [flow] = useState(
    () =>
      new WizardFlow(
        iface,
        phone.name,
        {
          resolve: (dossier, instanceId, currentInf) =>
            api.driverResolveInstallPlan(dossier, instanceId, nativeLanguage(i18n.language), currentInf),
          bind: (instanceId, packageZipPath, recoveryMetadata) =>
            api.driverHelperBind(instanceId, { elevated: true, dryRun: false, packageZipPath, recoveryMetadata }),
          restore: (stateFile) => api.driverHelperRestore(stateFile, true, false),
          settle: () => new Promise((resolve) => setTimeout(resolve, settleMs)),
          activated: () => activated.current(),
        },
        setState,
      ),
  );
  useEffect(() => () => flow.close(), [flow]);

  const facts = reviewFacts(iface);
  const close = onClose;
  let body: ReactNode;
  switch (state.step) {
    case 'review':
      body = (
        <div data-testid="wizard-review" style={stepStyle}>
          <Note>{t(facts.alreadyBound ? 'wizard.review.introAlready' : 'wizard.review.intro')}</Note>
          <Row label={t('wizard.review.hardwareId')}>{facts.hardwareId}</Row>
          <Row label={t('wizard.review.channel')}>{iface.function_label || t('wizard.review.channelUnknown')}</Row>
          <Row label={t('wizard.review.currentDriver')}>{facts.currentDriver || t('wizard.review.driverUnknown')}</Row>
          {!facts.alreadyBound && <Row label={t('wizard.review.willReplace')}>{t('wizard.review.winusb')}</Row>}
          <Row label={t('wizard.review.purpose')}>{t('wizard.review.purposeValue')}</Row>
          {facts.alreadyBound ? (
            <Callout title={t('wizard.review.alreadyTitle')} tone="ok">
              {t('wizard.review.alreadyBody')}
            </Callout>
          ) : (
            <>
              <Callout title={t('wizard.review.recoverableTitle')} tone="ok">
                {t('wizard.review.recoverableBody')}
              </Callout>
              <Callout title={t('wizard.review.promptsTitle')} tone="warn">
                {t('wizard.review.promptsBody')}
              </Callout>
            </>
          )}
          <Buttons>
            <Button onClick={close}>{t('wizard.cancel')}</Button>
            <Button variant="primary" onClick={() => void flow.resolve()}>
              {t('wizard.continue')}
            </Button>
          </Buttons>
        </div>
      );
      break;
    case 'resolving':
      body = (
        <>
          <Working title={t('wizard.resolving.title')} body={t('wizard.resolving.body')} />
          <Buttons>
            <Button variant="primary" disabled>
              {t('wizard.continue')}
            </Button>
          </Buttons>
        </>
      );
      break;
    case 'pending':
      body = state.pending && <NotifyForm pending={state.pending} phone={phone} onClose={close} />;
      break;
    case 'plan':
      body = state.plan && (
        <>
          <PlanStep plan={state.plan} />
          <Buttons>
            <Button variant="primary" disabled={state.plan.ready !== true} onClick={() => void flow.install()}>
              {t('wizard.install')}
            </Button>
            <Button onClick={close}>{t('wizard.done')}</Button>
          </Buttons>
        </>
      );
      break;
    case 'installing':
    case 'restoring':
      body = (
        <>
          <Working title={t(`wizard.execute.${state.step}.title`)} body={t(`wizard.execute.${state.step}.body`)} />
          <Buttons>
            <Button disabled>{t('wizard.working')}</Button>
          </Buttons>
        </>
      );
      break;
    case 'restored':
      body = (
        <>
          <Callout title={t('wizard.restored.title')} tone="ok">
            {t('wizard.restored.body')}
          </Callout>
          <Buttons>
            <Button variant="primary" onClick={close}>
              {t('wizard.done')}
            </Button>
          </Buttons>
        </>
      );
      break;
    case 'success':
      body = (
        <div data-testid="wizard-success" style={stepStyle}>
          <Callout title={t('wizard.success.title')} tone="ok">
            {t('wizard.success.body')}
          </Callout>
          <Row label={t('wizard.success.stateFile')}>{String(state.bind?.state_file ?? t('wizard.plan.none'))}</Row>
          <Row label={t('wizard.success.oemInf')}>{String(state.bind?.installed_oem_inf || t('wizard.plan.none'))}</Row>
          <Buttons>
            <Button variant="primary" onClick={close}>
              {t('wizard.done')}
            </Button>
          </Buttons>
        </div>
      );
      break;
    case 'error':
      body = (
        <div data-testid="wizard-error" style={stepStyle}>
          <div
            role="alert"
            style={{
              border: '1px solid var(--err)',
              borderRadius: 4,
              padding: '8px 10px',
              color: 'var(--err)',
              fontSize: 12,
            }}
          >
            {scopedErrorText(i18n, 'usb', state.error, { group: 'wizard.errors', fallback: 'wizard.errors.generic' })}
          </div>
          {state.stateFile && (
            <Callout title={t('wizard.recover.partialTitle')} tone="warn">
              {t('wizard.recover.partialBody')}
            </Callout>
          )}
          <Buttons>
            <Button onClick={close}>{t('wizard.cancel')}</Button>
            {state.stateFile && <Button onClick={() => void flow.restore()}>{t('wizard.restore')}</Button>}
            <Button variant="primary" onClick={() => void flow.retry()}>
              {t('wizard.retry')}
            </Button>
          </Buttons>
        </div>
      );
      break;
  }
  const busy = state.step === 'resolving' || state.step === 'installing' || state.step === 'restoring';
  return (
    <Modal
      open
      title={t('wizard.title', { name: phone.name })}
      width={580}
      steadyHeight={wizardHeight}
      onClose={() => !busy && close()}
    >
      <div data-testid="driver-wizard" style={stepStyle}>
        {body}
      </div>
    </Modal>
  );
}
