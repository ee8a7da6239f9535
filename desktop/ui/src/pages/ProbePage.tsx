// The native probe window's frame. A developer tool: its few texts are fixed and not translated.

import { useEffect } from 'react';
import { removeSplash } from '../boot/splash';

export function ProbePage() {
  useEffect(() => removeSplash(), []);
  return (
    <div data-testid="probe-page" style={{ height: '100vh', padding: 16, background: 'var(--bg)', fontFamily: 'var(--mono)' }}>
      <h1 style={{ margin: 0, fontSize: 14, color: 'var(--ink-0)' }}>原生输入探针</h1>
    </div>
  );
}
