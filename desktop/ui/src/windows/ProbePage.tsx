// The native probe window: starts and stops the probe capture, counts the motion events that reach the page, and
// shows the native counters beside the page's own. A developer tool: its texts are fixed and not translated.

import { useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { nativeProbeStart, nativeProbeStats, nativeProbeStop } from '../api/commands';
import { onNativeProbeMotion } from '../api/events';
import { removeSplash } from '../boot/splash';
import { useListener } from '../providers/useListener';
import {
  countMotion,
  crosshair,
  eventsPerSecond,
  freshStats,
  heartbeatLine,
  meanLatency,
  physicalClip,
  resetWindow,
  soakReport,
  type EventStats,
  type ProbeMotion,
} from './probe/probeStats';

type Stats = Record<string, unknown>;
type Mode = 'off' | 'state1' | 'state2';
const rates = [125, 250, 500, 800, 1000];
const soakMs = 60_000;
const frameSize = { width: 340, height: 480 };

const errorTextOf = (rejection: unknown) =>
  typeof rejection === 'string'
    ? rejection
    : rejection instanceof Error
      ? rejection.message
      : JSON.stringify(rejection);
const modeOf = (record: Stats | null, otherwise: Mode): Mode => {
  const mode = record?.mode;
  return mode === 'state1' || mode === 'state2' || mode === 'off' ? mode : otherwise;
};
const rectText = (rect: unknown) => (Array.isArray(rect) ? `[${rect.join(', ')}]` : '无');

const panel: CSSProperties = {
  background: '#16181d',
  border: '1px solid #2a2d35',
  borderRadius: 6,
  padding: 10,
  fontSize: 12,
};
const button = (active = false): CSSProperties => ({
  background: active ? '#2f6fed' : '#23262e',
  color: '#e8e8e8',
  border: '1px solid #3a3e48',
  borderRadius: 4,
  padding: '4px 10px',
  cursor: 'pointer',
  font: 'inherit',
});
const Line = ({ label, children }: { label: string; children: ReactNode }) => (
  <div>
    <span style={{ color: '#8a8f99' }}>{label}: </span>
    <span data-probe={label}>{children}</span>
  </div>
);

export function ProbePage() {
  const [record, setRecord] = useState<Stats | null>(null);
  const [mode, setMode] = useState<Mode>('off');
  const [rate, setRate] = useState(250);
  const [countOnly, setCountOnly] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [keyLines, setKeyLines] = useState<string[]>([]);
  const [soak, setSoak] = useState<{ endsAt: number; lines: string[] | null } | null>(null);
  const [, redraw] = useState(0);
  const stats = useRef<EventStats>(freshStats());
  const escapes = useRef(0);
  const recordRef = useRef<Stats | null>(null);
  const modeRef = useRef<Mode>('off');
  const frame = useRef<HTMLDivElement | null>(null);
  const ring = useRef<HTMLDivElement | null>(null);
  const mouse = useRef({ x: 0, y: 0, inside: false });
  recordRef.current = record;
  modeRef.current = mode;

  const take = useCallback((answer: unknown) => {
    const next = (answer ?? null) as Stats | null;
    setRecord(next);
    setMode((old) => modeOf(next, old));
  }, []);

  useEffect(() => {
    removeSplash();
    console.log('[probe] NativeCaptureProbeView mounted, splash dismissed');
  }, []);

  useListener(onNativeProbeMotion, (payload) => {
    countMotion(stats.current, payload as ProbeMotion, Date.now(), performance.now());
  });

  useEffect(() => {
    const poll = setInterval(() => {
      // Polled four times a second: a missed answer is followed by the next.
      nativeProbeStats().then(take, () => {});
      redraw((n) => n + 1);
    }, 250);
    const beat = setInterval(() => {
      if (stats.current.winReceived === 0) return;
      console.log(heartbeatLine(stats.current, recordRef.current));
      resetWindow(stats.current);
    }, 2000);
    return () => {
      clearInterval(poll);
      clearInterval(beat);
    };
  }, [take]);

  const stop = useCallback(() => {
    nativeProbeStop().then(take, (err) => setError(errorTextOf(err)));
  }, [take]);

  useEffect(() => {
    const addKey = (line: string) => setKeyLines((old) => [line, ...old].slice(0, 6));
    const down = (event: KeyboardEvent) => {
      addKey(`↓ ${event.code}`);
      if (event.code === 'Escape') {
        event.preventDefault();
        escapes.current += 1;
      }
    };
    const up = (event: KeyboardEvent) => {
      addKey(`↑ ${event.code}`);
      if (event.code === 'AltRight' && modeRef.current !== 'off') stop();
    };
    const move = (event: MouseEvent) => {
      const box = frame.current?.getBoundingClientRect();
      const inside =
        !!box &&
        event.clientX >= box.left &&
        event.clientX < box.right &&
        event.clientY >= box.top &&
        event.clientY < box.bottom;
      mouse.current = { x: event.clientX, y: event.clientY, inside };
    };
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('mousemove', move, true);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('mousemove', move, true);
    };
  }, [stop]);

  useEffect(() => {
    let handle = 0;
    const step = () => {
      const box = frame.current;
      if (box && ring.current) {
        const at = crosshair(stats.current, box.clientWidth, box.clientHeight);
        ring.current.style.transform = `translate(${at.x - 8}px, ${at.y - 8}px)`;
      }
      handle = requestAnimationFrame(step);
    };
    handle = requestAnimationFrame(step);
    return () => cancelAnimationFrame(handle);
  }, []);

  // A second click while a start is on its way is ignored: the native side would only stop and start again.
  const starting = useRef(false);
  const start = (next: 'state1' | 'state2') => {
    if (starting.current) return;
    setError(null);
    setSoak(null);
    stats.current = freshStats();
    let clip: ReturnType<typeof physicalClip> | undefined;
    if (next === 'state1') {
      const box = frame.current?.getBoundingClientRect();
      clip = physicalClip(
        box ? { x: box.left, y: box.top, width: box.width, height: box.height } : null,
        window.devicePixelRatio,
      );
      if (!clip) {
        setError('frame not measured');
        console.log('[probe] start failed', 'frame not measured');
        return;
      }
    }
    console.log('[probe] start', { mode: next, clip, flushHz: rate, countOnly });
    starting.current = true;
    nativeProbeStart(next, clip ?? undefined, rate, countOnly)
      .then(
        (answer) => {
          console.log('[probe] started ->', answer);
          take(answer);
        },
        (err) => {
          console.log('[probe] start failed', err);
          setError(errorTextOf(err));
        },
      )
      .finally(() => {
        starting.current = false;
      });
  };

  const startSoak = () => {
    const before = structuredClone(stats.current);
    const escapesBefore = escapes.current;
    setSoak({ endsAt: Date.now() + soakMs, lines: null });
    setTimeout(() => {
      const finish = (native: Stats | null) =>
        setSoak(
          (old) => old && { ...old, lines: soakReport(before, escapesBefore, stats.current, escapes.current, native) },
        );
      nativeProbeStats().then(
        (answer) => finish((answer ?? null) as Stats | null),
        () => finish(null),
      );
    }, soakMs);
  };

  const s = stats.current;
  const soakLeft = soak && soak.lines === null ? Math.max(0, Math.ceil((soak.endsAt - Date.now()) / 1000)) : null;
  return (
    <div
      data-testid="probe-page"
      style={{
        minHeight: '100vh',
        padding: 16,
        background: '#0e0f12',
        color: '#e8e8e8',
        fontFamily: 'var(--mono)',
        fontSize: 12,
        cursor: mode === 'state2' ? 'none' : undefined,
      }}
    >
      {mode === 'state2' && <style>{'* { cursor: none !important; }'}</style>}
      <h1 style={{ margin: '0 0 4px', fontSize: 15 }}>阶段0 · Windows 原生鼠标捕获可行性探针</h1>
      <p style={{ margin: '0 0 12px', color: '#a0a4ad' }}>
        顺序：0B（状态2，go/no-go）→ 0A（状态1）→ 0C（soak）。右 Alt 松开 = 停止捕获；Esc 只计数、不得释放。
      </p>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, alignItems: 'center', marginBottom: 10 }}>
        <button type="button" style={button(mode === 'state2')} onClick={() => start('state2')}>
          启动 0B / 状态2（Raw Input + 隐藏 + warp）
        </button>
        <button type="button" style={button(mode === 'state1')} onClick={() => start('state1')}>
          启动 0A / 状态1（ClipCursor 到 phone frame）
        </button>
        <button type="button" style={button()} onClick={stop}>
          停止（右 Alt）
        </button>
        <label>
          flush 上限:{' '}
          <select value={rate} onChange={(event) => setRate(Number(event.target.value))}>
            {rates.map((hz) => (
              <option key={hz} value={hz}>
                {hz} Hz
              </option>
            ))}
          </select>
        </label>
        <button type="button" style={button(soakLeft !== null)} disabled={soakLeft !== null} onClick={startSoak}>
          {soakLeft !== null ? `soak 进行中 ${soakLeft}` : '60s soak 测试'}
        </button>
        <label>
          <input type="checkbox" checked={countOnly} onChange={(event) => setCountOnly(event.target.checked)} />{' '}
          仅计数（不推 webview，方案B）
        </label>
      </div>
      {error && (
        <div
          role="alert"
          data-testid="probe-error"
          style={{
            background: '#4a1518',
            border: '1px solid #c03a40',
            color: '#ffb3b6',
            padding: 8,
            borderRadius: 4,
            marginBottom: 10,
          }}
        >
          {error}
        </div>
      )}
      <div style={{ display: 'flex', gap: 12, alignItems: 'flex-start' }}>
        <div>
          <div
            ref={frame}
            data-testid="probe-frame"
            style={{
              position: 'relative',
              ...frameSize,
              border: '2px dashed #3d7bff',
              overflow: 'hidden',
              boxSizing: 'border-box',
            }}
          >
            <div
              ref={ring}
              style={{
                position: 'absolute',
                left: 0,
                top: 0,
                width: 16,
                height: 16,
                borderRadius: '50%',
                border: '2px solid #ffd400',
                boxSizing: 'border-box',
              }}
            />
          </div>
          <div style={{ color: '#8a8f99', marginTop: 4 }}>phone frame（状态1 clip 区域 / 状态2 准星区）</div>
          <div style={{ color: '#8a8f99' }}>状态1：光标应被限制在虚线框内。</div>
          <div style={{ color: '#8a8f99' }}>状态2：光标隐藏，准星以一半速度跟随原始位移并在边缘回绕。</div>
        </div>
        <div style={{ ...panel, minWidth: 230 }} data-testid="probe-native">
          <strong>原生计数</strong>
          <Line label="active">{String(record?.active ?? false)}</Line>
          <Line label="mode">{mode}</Line>
          {(
            [
              'wmInputTotal',
              'relSamples',
              'absSamplesDropped',
              'warps',
              'reclips',
              'flushTicks',
              'flushEmits',
              'emitErrors',
            ] as const
          ).map((name) => (
            <Line key={name} label={name}>
              {String(record?.[name] ?? 0)}
            </Line>
          ))}
          <Line label="achievedHz">{String(record?.achievedHz ?? 0)}</Line>
          <Line label="emitUsAvg">{`${String(record?.emitUsAvg ?? 0)} µs`}</Line>
          <Line label="emitUsMax">{`${String(record?.emitUsMax ?? 0)} µs`}</Line>
          <Line label="clipExpected">{rectText(record?.clipExpected)}</Line>
          <Line label="clipActual">{rectText(record?.clipActual)}</Line>
          <Line label="foreground">{`${String(record?.foreground ?? false)} (hwnd ${String(record?.hwnd ?? 0)} / fg ${String(record?.foregroundHwnd ?? 0)})`}</Line>
        </div>
        <div style={{ ...panel, minWidth: 230 }} data-testid="probe-page-counters">
          <strong>页面计数</strong>
          <Line label="events">{String(s.received)}</Line>
          <Line label="gaps">{String(s.gaps)}</Line>
          <Line label="rate">{`${eventsPerSecond(s).toFixed(1)} /s`}</Line>
          <Line label="latency">{`${meanLatency(s).toFixed(2)} ms (max ${s.latMax.toFixed(1)} ms)`}</Line>
          <Line label="last">{`dx ${s.lastDx} dy ${s.lastDy}`}</Line>
          <Line label="travel">{`|dx| ${s.travelX} |dy| ${s.travelY}`}</Line>
          <Line label="mouse">{`${mouse.current.x}, ${mouse.current.y} ${mouse.current.inside ? '框内' : '框外'}`}</Line>
          {countOnly && <div style={{ color: '#ffb84d' }}>仅计数模式：页面不应收到任何事件。</div>}
        </div>
        <div style={{ ...panel, minWidth: 160 }} data-testid="probe-escape">
          <strong>Esc</strong>
          <Line label="count">{String(escapes.current)}</Line>
          {keyLines.map((line, index) => (
            <div key={index}>{line}</div>
          ))}
        </div>
      </div>
      {soak?.lines && (
        <div style={{ ...panel, marginTop: 12 }} data-testid="probe-soak">
          {soak.lines.map((line) => (
            <div key={line}>{line}</div>
          ))}
        </div>
      )}
    </div>
  );
}
