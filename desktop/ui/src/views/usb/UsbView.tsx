// The "usb" view: the output method, the recognised phones with the panel of the selected one, or the bridge panel,
// the other USB devices, and the driver maintenance panel.

import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, StatusDot, type DotColour } from '../../components/Button';
import { ChoiceButtons } from '../../components/ChoiceButtons';
import { readiness, type Phone, type Readiness } from '../../providers/deviceStatus';
import { useDevice } from '../../providers/DeviceProvider';
import { useOutputMethod } from '../../providers/outputMethod';
import { useVerification } from '../../providers/VerificationProvider';
import type { OutputMethod } from '../../common/storage';
import { DriverMaintenance } from '../drivers/DriverMaintenance';
import { FoldedCard } from '../FoldedCard';
import { Card, Note, Tag, ViewHeader, type Tone } from '../parts';
import { BridgePanel } from './BridgePanel';
import { PhonePanel } from './PhonePanel';
import { classHex, className, hexText, selectedPhone } from './usbRules';

const methods: OutputMethod[] = ['auto', 'aoa', 'esp32'];
const readinessLook: Record<Readiness, { dot: DotColour; tone: Tone; glow?: boolean }> = {
  ready: { dot: 'ok', tone: 'ok', glow: true },
  verifyHid: { dot: 'accent', tone: 'accent' },
  needsDriver: { dot: 'warn', tone: 'warn' },
  noAoa: { dot: 'warn', tone: 'warn' },
  pending: { dot: 'grey', tone: 'grey' },
};

interface OtherDevice {
  platformId: string;
  name: string;
  manufacturer?: string | null;
  vid: number;
  pid: number;
  interfaceCount: number;
  interfaceClasses: number[];
}

const PhoneIcon = () => (
  <svg aria-hidden width="10" height="14" viewBox="0 0 10 14" style={{ flex: 'none' }}>
    <rect x="0.75" y="0.75" width="8.5" height="12.5" rx="1.5" fill="none" stroke="currentColor" strokeWidth="1.2" />
    <line x1="3.5" y1="11" x2="6.5" y2="11" stroke="currentColor" strokeWidth="1.2" />
  </svg>
);

function PhoneList() {
  const { t } = useTranslation('usb');
  const { snapshot } = useDevice();
  const verification = useVerification();
  const [clicked, setClicked] = useState<string | null>(null);
  const phones: Phone[] = snapshot.phones ?? [];
  const chosen = selectedPhone(phones, clicked, snapshot.primaryPlatformId);
  return (
    <Card title={t('phones.heading')} testId="usb-phones">
      {phones.length === 0 && <Note>{t('phones.none')}</Note>}
      {phones.map((phone) => {
        const state = readiness(phone, verification.get(phone));
        const look = readinessLook[state];
        const selected = chosen?.platformId === phone.platformId;
        return (
          <div key={phone.platformId}>
            <div
              role="button"
              tabIndex={0}
              data-testid="usb-phone-row"
              aria-pressed={selected}
              onClick={() => setClicked(phone.platformId)}
              onKeyDown={(event) => {
                if (event.key !== 'Enter' && event.key !== ' ') return;
                event.preventDefault();
                setClicked(phone.platformId);
              }}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 8,
                padding: '8px 10px',
                cursor: 'pointer',
                borderLeft: `3px solid ${selected ? 'var(--accent)' : 'transparent'}`,
                background: selected ? 'var(--surface-2)' : undefined,
                fontSize: 12.5,
              }}
            >
              <StatusDot colour={look.dot} glow={look.glow} />
              <Tag tone={look.tone}>{t(`status.${state}`)}</Tag>
              <PhoneIcon />
              <strong>{phone.name}</strong>
              <Tag>{t('phones.phoneTag')}</Tag>
              <span style={{ marginLeft: 'auto', color: 'var(--ink-2)', fontFamily: 'var(--mono)', fontSize: 11 }}>
                {t('ids', { vid: hexText(phone.vid), pid: hexText(phone.pid) })}
              </span>
            </div>
            {selected && <PhonePanel key={phone.platformId} phone={phone} />}
          </div>
        );
      })}
    </Card>
  );
}

function OtherDevices() {
  const { t } = useTranslation('usb');
  const { snapshot } = useDevice();
  const others = (snapshot.others ?? []) as OtherDevice[];
  if (others.length === 0) return null;
  return (
    <FoldedCard testId="usb-others" label={t('others.heading')} aside={t('others.summary', { count: others.length })}>
      {() =>
        others.map((device) => {
          const name = String(device.name ?? '').trim();
          const maker = String(device.manufacturer ?? '').trim();
          return (
            <div
              key={device.platformId}
              style={{ opacity: 0.7, padding: '6px 0', borderTop: '1px solid var(--line)', fontSize: 12 }}
            >
              <strong>{name}</strong>
              {maker !== '' && maker !== name && <span style={{ color: 'var(--ink-2)' }}> {maker}</span>}
              <div style={{ color: 'var(--ink-2)', fontFamily: 'var(--mono)', fontSize: 11 }}>
                {t('ids', { vid: hexText(device.vid), pid: hexText(device.pid) })} ·{' '}
                {t('others.interfaceCount', { count: device.interfaceCount })}
              </div>
              <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4, marginTop: 3 }}>
                {(device.interfaceClasses ?? []).map((code, index) => {
                  const known = className(code);
                  return (
                    <Tag
                      key={index}
                    >{`${classHex(code)} · ${known ? t(`others.class.${known}`) : t('others.classUnknown', { class: classHex(code) })}`}</Tag>
                  );
                })}
              </div>
              <div style={{ color: 'var(--ink-3)' }}>{t('others.passthrough')}</div>
            </div>
          );
        })
      }
    </FoldedCard>
  );
}

export function UsbView() {
  const { t } = useTranslation('usb');
  const { snapshot, refresh } = useDevice();
  const { method, effectiveMethod, setMethod } = useOutputMethod();
  const hasDevice = (snapshot.phones ?? []).length > 0 || (snapshot.bridges ?? []).length > 0;
  return (
    <section data-testid="view-usb" style={{ padding: 24, overflow: 'auto' }}>
      <ViewHeader
        title={t('title')}
        actions={
          <Button onClick={() => void refresh()} title={t('refresh')}>
            ↻ {t('refresh')}
          </Button>
        }
      >
        <Note>{t('intro')}</Note>
        <Note>
          {t('summary', {
            count: snapshot.deviceCount ?? 0,
            phones: snapshot.phoneCount ?? 0,
            context: snapshot.phoneCount === 1 ? 'onePhone' : undefined,
          })}
        </Note>
      </ViewHeader>
      <Card title={t('connection.heading')}>
        <ChoiceButtons
          kind="radio"
          options={methods}
          chosen={method}
          onChoose={setMethod}
          label={(name) => t(`connection.${name}`)}
        />
        {method === 'auto' && (
          <Note>
            {hasDevice
              ? t('connection.activeHint', { method: t(`connection.${effectiveMethod}`) })
              : t('connection.activeNone')}
          </Note>
        )}
      </Card>
      {effectiveMethod === 'aoa' ? <PhoneList /> : <BridgePanel />}
      <OtherDevices />
      <DriverMaintenance />
    </section>
  );
}
