// The settings dialog of the main page: account, appearance and about. Appearance choices apply at once and are
// stored; the about tab hides the diagnostics unlock behind the product name.

import { useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { openUrl } from '../../bridge';
import { accents, applyFontScale, chooseAccent } from '../../common/appearance';
import { accentNames, readAccent, readFontScale, zoomLevels, type AccentName } from '../../common/storage';
import { comparable, compareVersions } from '../../common/version';
import { useUpdate } from '../../providers/UpdateProvider';
import { unlockCounter } from '../../providers/diagnosticsUnlock';
import { Button } from '../../components/Button';
import { ChoiceButtons } from '../../components/ChoiceButtons';
import { LanguageSwitch } from '../../components/LanguageSwitch';
import { Modal } from '../../components/Modal';
import { AccountPanel } from '../account/AccountPanel';
import { logFailure } from '../../common/failures';

type Tab = 'account' | 'appearance' | 'about';
const tabs: Tab[] = ['account', 'appearance', 'about'];

// One height for every tab, the tallest's, so the dialog does not jump as the tabs change; a longer one scrolls.
const settingsHeight = 480;

const Section = ({ title, children }: { title: ReactNode; children: ReactNode }) => (
  <section style={{ marginBottom: 18 }}>
    <h3 style={{ margin: '0 0 8px', fontSize: 11, fontWeight: 600, color: 'var(--ink-2)', letterSpacing: '0.04em' }}>
      {title}
    </h3>
    {children}
  </section>
);

function AppearanceTab() {
  const { t } = useTranslation('settings');
  const [accent, setAccent] = useState<AccentName>(readAccent);
  const [scale, setScale] = useState(readFontScale);
  return (
    <>
      <Section title={t('accent')}>
        <div style={{ display: 'flex', gap: 10 }}>
          {accentNames.map((name) => (
            <button
              key={name}
              type="button"
              title={t(`accents.${name}`)}
              aria-pressed={accent === name}
              onClick={() => {
                chooseAccent(name);
                setAccent(name);
              }}
              style={{
                width: 28,
                height: 28,
                borderRadius: '50%',
                background: accents[name].colour,
                border: 'none',
                cursor: 'pointer',
                boxShadow: accent === name ? '0 0 0 2px var(--surface-1), 0 0 0 4px var(--ink-0)' : undefined,
              }}
            />
          ))}
        </div>
      </Section>
      <Section title={t('fontSize')}>
        <div style={{ display: 'flex', gap: 6, alignItems: 'flex-end' }}>
          {zoomLevels.map((_, index) => (
            <Button
              key={index}
              variant={scale === index ? 'active' : 'default'}
              title={t('fontSizeLevel', { level: index + 1 })}
              onClick={() => setScale(applyFontScale(index))}
              style={{ height: 34, width: 34, padding: 0, fontSize: Math.round(11 + 2.4 * index) }}
            >
              A
            </Button>
          ))}
        </div>
        <p style={{ margin: '8px 0 0', color: 'var(--ink-2)', fontSize: 12 }}>{t('fontSizeHint')}</p>
      </Section>
      <Section title={t('language.label', { ns: 'common' })}>
        <LanguageSwitch />
      </Section>
    </>
  );
}

const Row = ({ label, children }: { label: ReactNode; children: ReactNode }) => (
  <div
    style={{
      display: 'flex',
      justifyContent: 'space-between',
      padding: '6px 0',
      borderBottom: '1px solid var(--line)',
    }}
  >
    <span style={{ color: 'var(--ink-2)' }}>{label}</span>
    <span style={{ color: 'var(--ink-0)' }}>{children}</span>
  </div>
);

function AboutTab() {
  const { t } = useTranslation('settings');
  const { currentVersion, newestVersion, hasUpdate, websiteUrl, checkState, checkNow } = useUpdate();
  const [unlockedNow, setUnlockedNow] = useState(false);
  const countClick = useMemo(() => unlockCounter(), []);
  const currentIsNewer =
    comparable(currentVersion, newestVersion) && compareVersions(currentVersion as string, newestVersion as string) > 0;
  return (
    <>
      <button
        type="button"
        onClick={() => countClick() && setUnlockedNow(true)}
        style={{
          background: 'none',
          border: 'none',
          padding: 0,
          cursor: 'default',
          color: 'var(--ink-0)',
          font: 'inherit',
          fontSize: 18,
          fontWeight: 700,
        }}
      >
        {t('appName', { ns: 'common' })}
      </button>
      {unlockedNow && <p style={{ margin: '4px 0 0', color: 'var(--ok)' }}>{t('about.diagnosticsUnlocked')}</p>}
      <p style={{ margin: '6px 0 14px', color: 'var(--ink-2)' }}>{t('about.tagline')}</p>
      <Row label={t('about.currentVersion')}>{currentVersion ?? '—'}</Row>
      {!currentIsNewer && (
        <Row label={t('about.latestVersion')}>
          {hasUpdate ? (
            <span style={{ color: 'var(--accent)' }}>
              {newestVersion} · {t('about.newAvailable')}
            </span>
          ) : (
            (newestVersion ?? '—')
          )}
        </Row>
      )}
      <Row label={t('about.website')}>
        <a
          href={websiteUrl}
          onClick={(event) => {
            event.preventDefault();
            void openUrl(websiteUrl).catch(logFailure('[link] opening the web site'));
          }}
          style={{ color: 'var(--accent)' }}
        >
          {websiteUrl}
        </a>
      </Row>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginTop: 14 }}>
        <Button disabled={checkState === 'checking'} onClick={() => void checkNow()}>
          {t(checkState === 'checking' ? 'about.checking' : 'about.checkUpdate')}
        </Button>
        {checkState === 'upToDate' && <span style={{ color: 'var(--ok)' }}>{t('about.upToDate')}</span>}
        {checkState === 'error' && <span style={{ color: 'var(--err)' }}>{t('about.checkError')}</span>}
      </div>
    </>
  );
}

export function SettingsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation('settings');
  const [tab, setTab] = useState<Tab>('appearance');
  return (
    <Modal
      open={open}
      title={t('title')}
      onClose={onClose}
      width={480}
      steadyHeight={settingsHeight}
      closeLabel={t('actions.close', { ns: 'common' })}
    >
      <ChoiceButtons
        kind="tab"
        options={tabs}
        chosen={tab}
        onChoose={setTab}
        label={(name) => t(`tabs.${name}`)}
        style={{ marginBottom: 16 }}
      />
      {tab === 'account' && <AccountPanel />}
      {tab === 'appearance' && <AppearanceTab />}
      {tab === 'about' && <AboutTab />}
    </Modal>
  );
}
