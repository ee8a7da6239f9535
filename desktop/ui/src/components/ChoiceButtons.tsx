// A row of buttons of which one is chosen, drawn active: the tabs of a dialog or a form, or the options of a setting.

import type { CSSProperties, ReactNode } from 'react';
import { Button } from './Button';

export function ChoiceButtons<T extends string>({
  kind,
  options,
  chosen,
  onChoose,
  label,
  style,
}: {
  kind: 'tab' | 'radio';
  options: readonly T[];
  chosen: T;
  onChoose: (option: T) => void;
  label: (option: T) => ReactNode;
  style?: CSSProperties;
}) {
  return (
    <div role={kind === 'tab' ? 'tablist' : 'radiogroup'} style={{ display: 'flex', gap: 6, ...style }}>
      {options.map((option) => (
        <Button
          key={option}
          role={kind}
          aria-selected={kind === 'tab' ? chosen === option : undefined}
          aria-checked={kind === 'radio' ? chosen === option : undefined}
          variant={chosen === option ? 'active' : 'default'}
          onClick={() => onChoose(option)}
        >
          {label(option)}
        </Button>
      ))}
    </div>
  );
}
