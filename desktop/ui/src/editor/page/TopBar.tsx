// The editor's top bar: back, the profile's name and version, the unsaved mark, the global settings toggle, the
// run and pairing controls, "Add key", and saving with what keeps it from happening.

import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { TrustedPhone } from '../../api/companionLink';
import { Button, StatusDot } from '../../components/Button';
import { errorText } from '../../common/errorText';
import { Icon } from '../../components/Icon';

export interface TopBarProps {
  name: string;
  baseVersion: number;
  origin: 'home' | 'library';
  dirty: boolean;
  globalOpen: boolean;
  linked: boolean;
  trusted: TrustedPhone | null;
  canAdd: boolean;
  saving: boolean;
  invalid: number;
  saveError: unknown;
  /** The run control's error and its button, placed apart. */
  runError: ReactNode;
  runButton: ReactNode;
  onBack: () => void;
  onToggleGlobal: () => void;
  onPair: () => void;
  onAdd: () => void;
  onSave: () => void;
}

export function TopBar(props: TopBarProps) {
  const { t, i18n } = useTranslation('editor');
  const pairText = props.linked ? t('pair.connected') : props.trusted ? t('pair.paired') : t('pair.button');
  const pairTitle = props.trusted ? `${t('pair.title')} · ${props.trusted.name}` : t('pair.title');
  return (
    <header
      data-testid="editor-topbar"
      style={{
        height: 44,
        flex: 'none',
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '0 12px',
        borderBottom: '1px solid var(--line)',
        background: 'var(--surface-1)',
      }}
    >
      <button
        type="button"
        className="tovix-icon-button"
        data-testid="editor-back"
        title={t(`back.${props.origin}`)}
        aria-label={t(`back.${props.origin}`)}
        onClick={props.onBack}
        style={{ fontSize: 18, width: 26, height: 26 }}
      >
        ‹
      </button>
      <span
        data-testid="editor-profile-name"
        style={{
          fontWeight: 600,
          color: 'var(--ink-0)',
          whiteSpace: 'nowrap',
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          maxWidth: 260,
        }}
      >
        {props.name}
      </span>
      <span data-testid="editor-version" style={{ fontFamily: 'var(--mono)', fontSize: 11, color: 'var(--ink-3)' }}>
        {t('version', { version: props.baseVersion })}
      </span>
      {props.dirty && (
        <span
          data-testid="editor-unsaved"
          style={{
            fontFamily: 'var(--mono)',
            fontSize: 10,
            color: 'var(--warn)',
            border: '1px solid var(--warn)',
            borderRadius: 4,
            padding: '1px 5px',
          }}
        >
          {t('unsaved')}
        </span>
      )}
      <Button
        variant={props.globalOpen ? 'active' : 'default'}
        data-testid="editor-global"
        aria-pressed={props.globalOpen}
        onClick={props.onToggleGlobal}
      >
        <Icon name="settings" size={12} style={{ marginRight: 5 }} />
        {t('global.button')}
      </Button>
      <div style={{ flex: 1 }} />
      {props.runError}
      <Button
        data-testid="editor-pair"
        title={pairTitle}
        onClick={props.onPair}
        style={{ display: 'flex', alignItems: 'center', gap: 6 }}
      >
        <StatusDot colour={props.linked ? 'accent' : props.trusted ? 'warn' : 'grey'} glow={props.linked} />
        {pairText}
      </Button>
      {props.runButton}
      <Button data-testid="editor-add" disabled={!props.canAdd} onClick={props.onAdd}>
        ＋ {t('addMapping')}
      </Button>
      {props.saveError !== null && (
        <span data-testid="editor-save-error" role="alert" style={{ color: 'var(--err)', fontSize: 12 }}>
          {errorText(i18n, props.saveError)}
        </span>
      )}
      {props.invalid > 0 && (
        <span data-testid="editor-invalid" style={{ color: 'var(--warn)', fontSize: 12 }}>
          {t('invalidSummary', { n: props.invalid })}
        </span>
      )}
      <Button
        variant="primary"
        data-testid="editor-save"
        disabled={!props.dirty || props.saving || props.invalid > 0}
        onClick={props.onSave}
      >
        {props.saving ? t('saving') : t('save')}
      </Button>
    </header>
  );
}
