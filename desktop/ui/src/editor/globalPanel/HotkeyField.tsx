// A hotkey of the global settings: a button showing the key; a click captures the next nameable key press in the
// window. Escape, another click or leaving the button ends capturing without a change.

import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { keyLabel, keyNameOfCode } from '../../profileModel/keyNames';
import './globalPanel.css';

interface HotkeyFieldProps {
  label: string;
  keyName: string;
  capturing: boolean;
  onCapturingChange: (capturing: boolean) => void;
  onChange: (keyName: string) => void;
}

export function HotkeyField({ label, keyName, capturing, onCapturingChange, onChange }: HotkeyFieldProps) {
  const { t, i18n } = useTranslation('editor');

  useEffect(() => {
    if (!capturing) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape' || event.code === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        onCapturingChange(false);
        return;
      }
      const key = keyNameOfCode(event.code);
      if (!key) return;
      event.preventDefault();
      event.stopPropagation();
      onCapturingChange(false);
      onChange(key.keyName);
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [capturing, onCapturingChange, onChange]);

  return (
    <button
      type="button"
      aria-label={label}
      aria-pressed={capturing}
      data-hotkey-capturing={capturing || undefined}
      onClick={() => onCapturingChange(!capturing)}
      onBlur={() => capturing && onCapturingChange(false)}
      style={{
        height: 28,
        minWidth: 96,
        padding: '0 10px',
        font: 'inherit',
        fontFamily: 'var(--mono)',
        fontSize: 12,
        fontWeight: 600,
        borderRadius: 'var(--radius-control)',
        border: `1px solid ${capturing ? 'var(--accent)' : 'var(--line)'}`,
        background: capturing ? 'var(--accent-tint)' : 'var(--surface-2)',
        color: capturing ? 'var(--accent)' : 'var(--ink-0)',
        cursor: 'pointer',
        alignSelf: 'flex-start',
        animation: capturing ? 'tovix-hotkey-blink 1s ease-in-out infinite' : undefined,
      }}
    >
      {capturing ? t('global.hotkey.capture') : keyLabel(keyName, i18n)}
    </button>
  );
}
