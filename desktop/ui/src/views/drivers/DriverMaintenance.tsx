// The driver maintenance panel at the bottom of the USB view: recovery points to restore, and the temporary drivers
// the helper staged, to remove. Shown only where drivers need activating.

import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../../api/commands';
import { recoveryPoints as pointsOf, tempDrivers as driversOf, cleanupResult } from '../../api/driverHelperAnswers';
import { Button, StatusDot } from '../../components/Button';
import { DialogButtons, Modal } from '../../components/Modal';
import { useDevice } from '../../providers/DeviceProvider';
import { usePlatform } from '../../providers/PlatformProvider';
import { useMounted } from '../../providers/useListener';
import { scopedErrorText } from '../../common/errorText';
import { dateTimeText } from '../../common/formatters';
import { FoldedCard } from '../FoldedCard';
import { Note, Row, Tag } from '../parts';
import { helperFailure, helperListing, phoneNameOf, type HelperListing, type RecoveryPoint } from '../usb/usbRules';

interface TempDriver {
  published_name: string;
  original_name?: string | null;
  provider_name?: string | null;
  driver_version?: string | null;
}

type Message = { tone: 'ok' | 'err'; text: string } | null;

// Reads one helper listing: `ok` false gives its error's code, a rejection "helper_unreachable".
function useListing<T>(command: () => Promise<unknown>, take: (answer: unknown) => unknown) {
  const mounted = useMounted();
  const [listing, setListing] = useState<HelperListing<T>>({ state: 'loading' });
  const read = useCallback(() => {
    setListing({ state: 'loading' });
    command().then(
      (answer) => {
        if (mounted.current) setListing(helperListing<T>(answer, take(answer)));
      },
      () => mounted.current && setListing({ state: 'failed', code: 'helper_unreachable' }),
    );
  }, [command, take, mounted]);
  useEffect(read, [read]);
  return [listing, read] as const;
}

function Section({
  title,
  description,
  onRefresh,
  message,
  children,
  testId,
}: {
  title: string;
  description: string;
  onRefresh: () => void;
  message: Message;
  children: ReactNode;
  testId: string;
}) {
  const { t } = useTranslation('diagnostics');
  return (
    <div data-testid={testId} style={{ marginTop: 12 }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <strong style={{ fontSize: 12.5, color: 'var(--ink-0)' }}>{title}</strong>
        <Button onClick={onRefresh} title={t('refresh')}>
          ↻ {t('refresh')}
        </Button>
      </div>
      <Note>{description}</Note>
      {message && <Note tone={message.tone}>{message.text}</Note>}
      {children}
    </div>
  );
}

function ListingState<T>({
  listing,
  empty,
  children,
}: {
  listing: HelperListing<T>;
  empty: ReactNode;
  children: (item: T) => ReactNode;
}) {
  const { t, i18n } = useTranslation('diagnostics');
  if (listing.state === 'loading') return <Note>{t('loading')}</Note>;
  if (listing.state === 'failed') return <Note tone="err">{scopedErrorText(i18n, 'diagnostics', listing.code)}</Note>;
  return <>{listing.items.length === 0 ? empty : listing.items.map(children)}</>;
}

function RecoveryPoints() {
  const { t, i18n } = useTranslation('diagnostics');
  const { snapshot, refresh } = useDevice();
  const mounted = useMounted();
  const [listing, read] = useListing<RecoveryPoint>(api.driverListRecoveryPoints, pointsOf);
  const [restoring, setRestoring] = useState<string | null>(null);
  const [message, setMessage] = useState<Message>(null);
  const restore = async (point: RecoveryPoint) => {
    setRestoring(point.state_file);
    setMessage(null);
    try {
      const answer = await api.driverHelperRestore(point.state_file, true);
      if (!mounted.current) return;
      const failure = helperFailure(answer, 'driver_restore_failed');
      if (failure !== null) setMessage({ tone: 'err', text: scopedErrorText(i18n, 'diagnostics', failure) });
      else {
        setMessage({ tone: 'ok', text: t('recovery.restored') });
        void refresh();
        read();
      }
    } catch {
      if (mounted.current)
        setMessage({ tone: 'err', text: scopedErrorText(i18n, 'diagnostics', 'driver_restore_failed') });
    } finally {
      if (mounted.current) setRestoring(null);
    }
  };
  return (
    <Section
      testId="maintenance-recovery"
      title={t('recovery.title')}
      description={t('recovery.description')}
      onRefresh={read}
      message={message}
    >
      <ListingState listing={listing} empty={<Note>{t('recovery.empty')}</Note>}>
        {(point) => {
          const name = point.device_name || phoneNameOf(point.hardware_id || point.instance_id, snapshot.phones);
          return (
            <div
              key={point.state_file}
              style={{ border: '1px solid var(--line)', borderRadius: 4, padding: 8, marginTop: 6 }}
            >
              <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
                <StatusDot colour={point.has_change ? 'warn' : 'grey'} />
                <strong style={{ fontSize: 12 }}>{name || point.hardware_id}</strong>
                <Tag tone={point.has_change ? 'warn' : 'grey'}>
                  {t(point.has_change ? 'recovery.activeChange' : 'recovery.noChange')}
                </Tag>
              </div>
              {name && <Row label={t('recovery.hardwareId')}>{point.hardware_id || '—'}</Row>}
              <Row label={t('recovery.originalDriver')}>{point.original_service || '—'}</Row>
              <Row label={t('recovery.originalInf')}>{point.original_inf || '—'}</Row>
              <Note>
                {t('recovery.savedAt', {
                  when: point.saved_at ? dateTimeText(point.saved_at, i18n.language) : '—',
                })}
              </Note>
              <Button
                variant={point.has_change ? 'primary' : 'default'}
                disabled={!point.has_change || restoring === point.state_file}
                title={point.has_change ? undefined : t('recovery.noChange')}
                onClick={() => void restore(point)}
              >
                {t(restoring === point.state_file ? 'recovery.restoring' : 'recovery.restore')}
              </Button>
            </div>
          );
        }}
      </ListingState>
    </Section>
  );
}

function TempDrivers() {
  const { t, i18n } = useTranslation('diagnostics');
  const { snapshot } = useDevice();
  const mounted = useMounted();
  const [listing, readList] = useListing<TempDriver>(api.driverListTempDrivers, driversOf);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [offered, setOffered] = useState<TempDriver[] | null>(null);
  const [checked, setChecked] = useState<ReadonlySet<string>>(new Set());
  const [removing, setRemoving] = useState(false);
  const [message, setMessage] = useState<Message>(null);
  const read = useCallback(() => {
    setSelected(new Set());
    readList();
  }, [readList]);
  const toggle = (set: ReadonlySet<string>, name: string) => {
    const next = new Set(set);
    if (next.has(name)) next.delete(name);
    else next.add(name);
    return next;
  };
  const offer = (drivers: TempDriver[]) => {
    setOffered(drivers);
    setChecked(new Set(drivers.map((d) => d.published_name)));
  };
  const remove = async () => {
    if (!offered) return;
    setRemoving(true);
    setMessage(null);
    const failedText = t('errors.driver_cleanup_failed');
    try {
      const names = offered.map((d) => d.published_name).filter((name) => checked.has(name));
      const answer = await api.driverCleanupTempDrivers({ oemInf: names });
      if (!mounted.current) return;
      const failure = helperFailure(answer, 'driver_cleanup_failed');
      if (failure !== null)
        setMessage({
          tone: 'err',
          text: failure === 'driver_cleanup_failed' ? failedText : scopedErrorText(i18n, 'diagnostics', failure),
        });
      else {
        const result = cleanupResult(answer);
        const count = (list: unknown) => (Array.isArray(list) ? list.length : 0);
        setMessage({
          tone: 'ok',
          text: t('cleanup.result', { removed: count(result?.removed), skipped: count(result?.skipped) }),
        });
        setOffered(null);
        read();
      }
    } catch {
      if (mounted.current) setMessage({ tone: 'err', text: failedText });
    } finally {
      if (mounted.current) setRemoving(false);
    }
  };
  const items = listing.state === 'done' ? listing.items : [];
  const checkedCount = offered?.filter((d) => checked.has(d.published_name)).length ?? 0;
  return (
    <Section
      testId="maintenance-cleanup"
      title={t('cleanup.title')}
      description={t('cleanup.description')}
      onRefresh={read}
      message={message}
    >
      <ListingState listing={listing} empty={<Note tone="ok">{t('cleanup.empty')}</Note>}>
        {(driver) => {
          const on = selected.has(driver.published_name);
          return (
            <div
              key={driver.published_name}
              role="checkbox"
              aria-checked={on}
              tabIndex={0}
              onClick={() => setSelected((old) => toggle(old, driver.published_name))}
              onKeyDown={(event) => {
                if (event.key !== 'Enter' && event.key !== ' ') return;
                event.preventDefault();
                setSelected((old) => toggle(old, driver.published_name));
              }}
              style={{
                display: 'flex',
                gap: 8,
                padding: '5px 0',
                borderBottom: '1px solid var(--line)',
                cursor: 'pointer',
                fontSize: 12,
              }}
            >
              <span>{on ? '☑' : '☐'}</span>
              <span style={{ display: 'flex', flexDirection: 'column' }}>
                {phoneNameOf(driver.original_name, snapshot.phones) && (
                  <strong>{phoneNameOf(driver.original_name, snapshot.phones)}</strong>
                )}
                <span style={{ fontFamily: 'var(--mono)' }}>{driver.published_name}</span>
                <span style={{ color: 'var(--ink-2)' }}>
                  {t('cleanup.entryMeta', {
                    provider: driver.provider_name || '—',
                    version: driver.driver_version || '—',
                  })}
                </span>
                <span style={{ color: 'var(--ink-3)' }}>{driver.original_name}</span>
              </span>
            </div>
          );
        }}
      </ListingState>
      {items.length > 0 && (
        <>
          <Note>{t('cleanup.safetyNote')}</Note>
          <div style={{ display: 'flex', gap: 8 }}>
            <Button
              disabled={removing || selected.size === 0}
              onClick={() => offer(items.filter((d) => selected.has(d.published_name)))}
            >
              {t('cleanup.cleanSelected', { count: selected.size })}
            </Button>
            <Button variant="danger" disabled={removing} onClick={() => offer(items)}>
              {t('cleanup.uninstallAll')}
            </Button>
          </div>
        </>
      )}
      <Modal
        open={offered !== null}
        title={t('cleanup.confirm.title')}
        width={520}
        onClose={() => !removing && setOffered(null)}
      >
        <div data-testid="cleanup-confirm">
          <Note>{t('cleanup.confirm.intro', { count: offered?.length ?? 0 })}</Note>
          {offered?.map((driver) => (
            <label key={driver.published_name} style={{ display: 'flex', gap: 6, fontSize: 12, padding: '3px 0' }}>
              <input
                type="checkbox"
                checked={checked.has(driver.published_name)}
                onChange={() => setChecked((old) => toggle(old, driver.published_name))}
              />
              <span style={{ fontFamily: 'var(--mono)' }}>{driver.published_name}</span>
              <span style={{ color: 'var(--ink-3)' }}>{driver.original_name}</span>
            </label>
          ))}
          <Note>{t('cleanup.confirm.safety')}</Note>
          <Note tone="warn">{t('cleanup.confirm.elevationNote')}</Note>
          <DialogButtons style={{ marginTop: 10 }}>
            <Button disabled={removing} onClick={() => setOffered(null)}>
              {t('cleanup.confirm.cancel')}
            </Button>
            <Button variant="danger" disabled={removing || checkedCount === 0} onClick={() => void remove()}>
              {removing ? t('cleanup.confirm.removing') : t('cleanup.confirm.submit', { count: checkedCount })}
            </Button>
          </DialogButtons>
        </div>
      </Modal>
    </Section>
  );
}

export function DriverMaintenance() {
  const { t } = useTranslation('diagnostics');
  const caps = usePlatform();
  if (caps && !caps.needsDriverActivation) return null;
  return (
    <FoldedCard testId="driver-maintenance" label={t('maintenance.title')} aside={t('maintenance.summary')}>
      {() => (
        <>
          <RecoveryPoints />
          <TempDrivers />
        </>
      )}
    </FoldedCard>
  );
}
