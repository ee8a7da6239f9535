// "EN" and "中": the two labels that read the same in every language.

import { useTranslation } from 'react-i18next';
import { switchLanguage } from '../boot/i18n';
import type { Language } from '../i18n/resources';
import { Button } from './Button';

const choices: { language: Language; label: string }[] = [
  { language: 'en', label: 'EN' },
  { language: 'zh-Hans', label: '中' },
];

export function LanguageSwitch() {
  const { i18n, t } = useTranslation();
  return (
    <div style={{ display: 'inline-flex', gap: 6 }} role="group" aria-label={t('language.label')}>
      {choices.map(({ language, label }) => (
        <Button
          key={language}
          variant={i18n.language === language ? 'active' : 'default'}
          title={t(`language.${language}`)}
          aria-pressed={i18n.language === language}
          onClick={() => void switchLanguage(i18n, language)}
        >
          {label}
        </Button>
      ))}
    </div>
  );
}
