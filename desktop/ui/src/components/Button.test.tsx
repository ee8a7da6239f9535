// @vitest-environment jsdom
// Disabled buttons: a primary or active one reads in grey at full strength, the others are faded.
import { describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { Button } from './Button';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function drawn(variant: 'primary' | 'active' | 'default' | 'danger', disabled: boolean) {
  const host = document.createElement('div');
  const root = createRoot(host);
  await act(async () =>
    root.render(
      <Button variant={variant} disabled={disabled}>
        Next
      </Button>,
    ),
  );
  const { opacity, color, background } = host.querySelector('button')!.style;
  await act(async () => root.unmount());
  return { opacity, color, background };
}

describe('Button', () => {
  it.each([
    ['primary', true, { opacity: '1', color: 'var(--ink-2)', background: 'var(--surface-3)' }],
    ['primary', false, { opacity: '1', color: 'rgb(0, 0, 0)', background: 'var(--accent)' }],
    ['active', true, { opacity: '1', color: 'var(--ink-2)', background: 'var(--surface-3)' }],
    ['default', true, { opacity: '0.4', color: 'var(--ink-0)', background: 'var(--surface-2)' }],
    ['danger', true, { opacity: '0.4', color: 'var(--err)', background: 'transparent' }],
  ] as const)('%s, disabled %s, is drawn %j', async (variant, disabled, look) => {
    expect(await drawn(variant, disabled)).toEqual(look);
  });
});
