// A card that shows only its toggle until the user opens it; what it holds is made only while it is open.

import { useState, type ReactNode } from 'react';
import { Card, Toggle } from './parts';

export function FoldedCard({
  testId,
  label,
  aside,
  children,
}: {
  testId: string;
  label: ReactNode;
  aside?: ReactNode;
  children: () => ReactNode;
}) {
  const [open, setOpen] = useState(false);
  return (
    <Card testId={testId}>
      <Toggle open={open} onToggle={() => setOpen((o) => !o)} label={label} aside={aside} />
      {open && children()}
    </Card>
  );
}
