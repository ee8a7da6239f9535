// The main page's navigation bar: one tab per view, the hidden diagnostics tab once unlocked, and the editor's
// name with its way back while a profile is being edited.

import { useTranslation } from 'react-i18next';
import { tabViews, useNavigation } from '../providers/NavigationProvider';
import { useDiagnosticsUnlocked } from '../providers/diagnosticsUnlock';
import { useDevice } from '../providers/DeviceProvider';
import { useVerification } from '../providers/VerificationProvider';
import { useProfiles } from '../providers/ProfilesProvider';
import { overallState } from '../providers/deviceStatus';
import { StatusDot, type DotColour } from './Button';
import { Icon } from './Icon';

const usbDots: Record<string, DotColour | null> = {
  disconnected: null,
  unactivated: 'warn',
  ready: 'ok',
  running: 'accent',
};

export function NavBar() {
  const { t } = useTranslation('nav');
  const { view, navigate, editingProfileId } = useNavigation();
  const { profiles } = useProfiles();
  const editing = profiles.find((profile) => profile.id === editingProfileId);
  const unlocked = useDiagnosticsUnlocked();
  const { snapshot } = useDevice();
  const verification = useVerification();
  const usbDot = usbDots[overallState(snapshot, verification.get)];
  const tabs = tabViews.filter((tab) => tab !== 'diagnostics' || unlocked);
  return (
    <nav
      data-testid="navbar"
      style={{
        height: 38,
        flex: 'none',
        display: 'flex',
        alignItems: 'stretch',
        gap: 2,
        padding: '0 12px',
        background: 'var(--surface-0)',
        borderBottom: '1px solid var(--line)',
      }}
    >
      {tabs.map((tab) => (
        <button
          key={tab}
          type="button"
          className="tovix-tab"
          aria-current={view === tab ? 'page' : undefined}
          title={t(`meta.${tab}`)}
          onClick={() => navigate(tab)}
        >
          {t(tab)}
          {tab === 'usb' && usbDot && <StatusDot colour={usbDot} glow={usbDot !== 'warn'} />}
        </button>
      ))}
      {view === 'editor' && (
        <div style={{ marginLeft: 'auto', display: 'flex', alignItems: 'center', gap: 8 }}>
          <span style={{ fontFamily: 'var(--mono)', fontSize: 10.5, color: 'var(--accent)' }}>{t('editing')}</span>
          {editing && (
            <span
              style={{
                color: 'var(--ink-0)',
                maxWidth: 260,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
              }}
            >
              {editing.name}
            </span>
          )}
          <button
            type="button"
            className="tovix-icon-button"
            title={t('backToLibrary')}
            onClick={() => navigate('library')}
          >
            <Icon name="close" size={13} />
          </button>
        </div>
      )}
    </nav>
  );
}
