// The inspector's field rows: a label with its monospaced tag, sliders that show their range, selects, checkboxes,
// point inputs with a pick button, and the binding button of a key slot.

import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import './page.css';
import { fieldStyle } from '../../components/fieldStyle';
import type { Point, Shortcut } from '../../profileModel/document';
import { shortcutLabel } from '../../profileModel/keyNames';
import { isBound, readShortcut } from '../../profileModel/shortcut';
import {
  logSliderSteps,
  shownCoordinate,
  sliderPosition,
  sliderValue,
  typedOffset,
  typedPercent,
  withinRange,
  type Range,
} from './fieldRules';
import { Icon } from '../../components/Icon';

export function Row({ label, tag, children }: { label: string; tag?: string; children: ReactNode }) {
  const { t } = useTranslation('editor');
  return (
    <div className="tovix-field-row" style={{ display: 'flex', flexDirection: 'column', gap: 4, marginBottom: 10 }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 8 }}>
        <span style={{ color: 'var(--ink-1)', fontSize: 12 }}>{label}</span>
        {tag && (
          <span style={{ fontFamily: 'var(--mono)', fontSize: 9.5, letterSpacing: '0.06em', color: 'var(--ink-3)' }}>
            {t(`fieldTags.${tag}`, { defaultValue: tag })}
          </span>
        )}
      </div>
      {children}
    </div>
  );
}

const small = { ...fieldStyle, height: 26, fontSize: 12, padding: '0 8px' } as const;

export function Slider({
  label,
  tag,
  value,
  range,
  onChange,
  testId,
}: {
  label: string;
  tag?: string;
  value: number;
  range: Range;
  onChange: (value: number) => void;
  testId?: string;
}) {
  const shown = withinRange(value, range);
  const text = (v: number) => `${Math.round(v * 100) / 100}${range.unit}`;
  return (
    <Row label={label} tag={tag}>
      <input
        type="range"
        aria-label={label}
        data-testid={testId}
        min={range.log ? 0 : range.min}
        max={range.log ? logSliderSteps : range.max}
        step={range.log ? 1 : range.step}
        value={sliderPosition(shown, range)}
        aria-valuetext={text(shown)}
        onChange={(event) => onChange(sliderValue(Number(event.target.value), range))}
        style={{ width: '100%', accentColor: 'var(--accent)' }}
      />
      <div
        style={{
          display: 'flex',
          justifyContent: 'space-between',
          fontFamily: 'var(--mono)',
          fontSize: 10.5,
          color: 'var(--ink-3)',
        }}
      >
        <span>{text(range.min)}</span>
        <span style={{ color: 'var(--accent)' }}>{text(shown)}</span>
        <span>{text(range.max)}</span>
      </div>
    </Row>
  );
}

export function Choice<T extends string>({
  label,
  tag,
  value,
  options,
  onChange,
  testId,
}: {
  label: string;
  tag?: string;
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (value: T) => void;
  testId?: string;
}) {
  return (
    <Row label={label} tag={tag}>
      <select
        aria-label={label}
        data-testid={testId}
        value={value}
        onChange={(e) => onChange(e.target.value as T)}
        style={small}
      >
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </Row>
  );
}

export function Check({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label
      style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 12, color: 'var(--ink-1)', marginBottom: 10 }}
    >
      <input
        type="checkbox"
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
        style={{ accentColor: 'var(--accent)' }}
      />
      {label}
    </label>
  );
}

/**
 * A number typed by hand: the draft stays as typed while focused, and each change is handed on through `read`.
 * Given a `range`, it is a number field with the range's step and bounds (the browser's arrows step by it).
 */
export function NumberInput({
  value,
  read,
  label,
  range,
  testId,
}: {
  value: number;
  read: (text: string) => void;
  label: string;
  range?: Range;
  testId?: string;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const bounds = range
    ? { type: 'number', step: range.step, min: range.min, max: range.max }
    : { type: 'text', inputMode: 'decimal' as const };
  return (
    <input
      {...bounds}
      aria-label={label}
      data-testid={testId}
      value={draft ?? shownCoordinate(value)}
      onFocus={() => setDraft(shownCoordinate(value))}
      onBlur={() => setDraft(null)}
      onChange={(event) => {
        setDraft(event.target.value);
        read(event.target.value);
      }}
      style={{ ...small, width: '100%', minWidth: 0, fontFamily: 'var(--mono)' }}
    />
  );
}

/**
 * An x and y pair in percent. A point on the screen is clamped to it; `signed` keeps what was typed with its sign
 * (an offset from the mouse may point up or left).
 */
export function PointInputs({
  label,
  tag,
  point,
  onChange,
  onPick,
  testId,
  signed = false,
}: {
  label: string;
  tag?: string;
  point: Point;
  onChange: (point: Point) => void;
  onPick?: () => void;
  testId?: string;
  signed?: boolean;
}) {
  const typed = signed ? typedOffset : typedPercent;
  const { t } = useTranslation('editor');
  return (
    <Row label={label} tag={tag}>
      <div style={{ display: 'flex', gap: 6, alignItems: 'center' }} data-testid={testId}>
        <span style={{ color: 'var(--ink-3)', fontSize: 11 }}>x</span>
        <NumberInput label={`${label} x`} value={point.x} read={(text) => onChange({ ...point, x: typed(text) })} />
        <span style={{ color: 'var(--ink-3)', fontSize: 11 }}>y</span>
        <NumberInput label={`${label} y`} value={point.y} read={(text) => onChange({ ...point, y: typed(text) })} />
        <span style={{ color: 'var(--ink-3)', fontSize: 11 }}>%</span>
        {onPick && (
          <button
            type="button"
            className="tovix-icon-button"
            title={t('pointPick.pick')}
            aria-label={t('pointPick.pick')}
            onClick={onPick}
          >
            <Icon name="crosshair" />
          </button>
        )}
      </div>
    </Row>
  );
}

export function BindButton({
  shortcut,
  error,
  binding,
  onClick,
  testId,
}: {
  shortcut: unknown;
  error: boolean;
  binding: boolean;
  onClick: () => void;
  testId?: string;
}) {
  const { t, i18n } = useTranslation('editor');
  const given: Shortcut = readShortcut(shortcut);
  return (
    <button
      type="button"
      data-testid={testId}
      className={binding ? 'tovix-binding' : undefined}
      title={t('mapping.bind')}
      onClick={onClick}
      style={{
        ...small,
        width: '100%',
        textAlign: 'left',
        cursor: 'pointer',
        fontFamily: 'var(--mono)',
        border: `1px solid ${error ? 'var(--err)' : binding ? 'var(--accent)' : 'var(--line)'}`,
        color: isBound(given) ? 'var(--ink-0)' : 'var(--ink-3)',
      }}
    >
      {isBound(given) ? shortcutLabel(given, i18n) : t('mapping.unbound')}
    </button>
  );
}
