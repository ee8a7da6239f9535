// The chips of the mapping window's header: a symbol, a label and a value, and the key that changes it.

import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon, type IconName } from '../components/Icon';
import { keyLabel } from '../profileModel/keyNames';

// A chip gives way after the hint has, its label first and then its value, so a narrow window still shows the modes
// (shortened with an ellipsis) and every chip keeps its place in the header. Its symbol never gives way: however
// little room there is, the chips can be told apart (the keyboard's and the mouse's modes read alike).
const shortening = { minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;

export function Chip({
  icon,
  label,
  children,
  testId,
}: {
  icon: IconName;
  label: string;
  children: ReactNode;
  testId: string;
}) {
  return (
    <span
      data-testid={testId}
      style={{
        display: 'flex',
        alignItems: 'center',
        flex: '0 1 auto',
        minWidth: 30,
        overflow: 'hidden',
        boxSizing: 'border-box',
        height: 20,
        padding: '0 8px',
        borderRadius: 'var(--radius-pill)',
        border: '1px solid var(--line)',
        fontFamily: 'var(--mono)',
        fontSize: 10.5,
        letterSpacing: '0.06em',
        color: 'var(--ink-1)',
        whiteSpace: 'nowrap',
      }}
    >
      <Icon name={icon} size={12} style={{ marginRight: 4, color: 'var(--ink-2)' }} />
      <span style={{ ...shortening, flex: '0 1000 auto', marginRight: 4 }}>{label}</span>
      <span style={{ ...shortening, flex: '0 1 auto' }}>{children}</span>
    </span>
  );
}

// The space between the parts of a chip.
export const apart = { marginLeft: 4 } as const;

export const KeyBox = ({ name }: { name: string }) => {
  const { i18n } = useTranslation();
  return (
    <span style={{ ...apart, border: '1px solid var(--line)', borderRadius: 3, padding: '0 3px' }}>
      {keyLabel(name, i18n)}
    </span>
  );
};
