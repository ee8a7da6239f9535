// The inspector's panels of the Tap, Dpad, Aiming, FreeLook and SimpleSwipe mappings (the Macro has its own file).

import { useTranslation } from 'react-i18next';
import type {
  AimingMapping,
  CameraMembers,
  DpadMapping,
  FreeLookMapping,
  Point,
  RecenterMode,
  SimpleSwipeMapping,
  SwipeDirection,
  SwipeMode,
  TapMapping,
  TapMode,
} from '../../profileModel/document';
import { isOn, readOffset, readPoint } from '../../profileModel/document';
import { clampSensitivity } from '../../profileModel/sensitivity';
import { ranges, stepSizeRanges, typedNumber } from './fieldRules';
import { BindButton, Check, Choice, NumberInput, PointInputs, Row, Slider } from './fields';
import type { PanelProps } from './panelProps';

const num = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

const tapModes: readonly TapMode[] = ['Sync', 'Interval', 'SingleOnDown', 'Single', 'Long'];

export function TapPanel({ mapping, change }: PanelProps<TapMapping>) {
  const { t } = useTranslation('editor');
  const set = (members: Partial<TapMapping>) => change({ ...mapping, ...members });
  const long = mapping.mode === 'Long';
  const showDuration = mapping.mode !== 'Sync' && !(long && isOn(mapping.syncReleaseWhileLongPress));
  return (
    <>
      <Choice
        label={t('mapping.tap.mode')}
        tag="MODE"
        testId="tap-mode"
        value={mapping.mode}
        options={tapModes.map((m) => [m, t(`mapping.tap.modes.${m}`)] as const)}
        onChange={(mode) => set({ mode })}
      />
      {long && (
        <Check
          label={t('mapping.tap.syncRelease')}
          checked={isOn(mapping.syncReleaseWhileLongPress)}
          onChange={(on) => set({ syncReleaseWhileLongPress: on })}
        />
      )}
      {showDuration && (
        <Slider
          label={t('mapping.tap.duration')}
          tag="DURATION"
          value={num(mapping.duration, 50)}
          range={ranges.tapDuration}
          onChange={(duration) => set({ duration })}
        />
      )}
      {mapping.mode === 'Interval' && (
        <Slider
          label={t('mapping.tap.interval')}
          tag="INTERVAL"
          value={num(mapping.interval, 100)}
          range={ranges.tapInterval}
          onChange={(interval) => set({ interval })}
        />
      )}
    </>
  );
}

const directions = ['up', 'down', 'left', 'right'] as const;

export function DpadPanel({ mapping, change, bind, binding, slotError }: PanelProps<DpadMapping>) {
  const { t } = useTranslation('editor');
  const set = (members: Partial<DpadMapping>) => change({ ...mapping, ...members });
  const minStep = num(mapping.minStepSize, 50);
  const maxStep = num(mapping.maxStepSize, 80);
  const steps = stepSizeRanges(minStep, maxStep);
  return (
    <>
      <Row label={t('mapping.dpad.keys')} tag="KEYS">
        <div style={{ display: 'grid', gridTemplateColumns: 'auto 1fr', gap: 6, alignItems: 'center' }}>
          {directions.map((dir) => (
            <div key={dir} style={{ display: 'contents' }}>
              <span style={{ fontSize: 11, color: 'var(--ink-2)' }}>{t(`mapping.dpad.${dir}`)}</span>
              <BindButton
                testId={`bind-${dir}`}
                shortcut={mapping[dir]}
                error={slotError(dir)}
                binding={binding(dir)}
                onClick={() => bind(dir)}
              />
            </div>
          ))}
        </div>
      </Row>
      <Slider
        label={t('mapping.dpad.radius')}
        tag="RADIUS"
        value={num(mapping.radius, 25)}
        range={ranges.dpadRadius}
        onChange={(radius) => set({ radius })}
      />
      <Slider
        label={t('mapping.dpad.angle')}
        tag="ANGLE"
        value={num(mapping.angle, 45)}
        range={ranges.dpadAngle}
        onChange={(angle) => set({ angle })}
      />
      <Slider
        label={t('mapping.dpad.frequency')}
        tag="FREQ"
        value={num(mapping.frequency, 60)}
        range={ranges.dpadFrequency}
        onChange={(frequency) => set({ frequency })}
      />
      <Slider
        label={t('mapping.dpad.stepSize')}
        tag="STEP"
        value={minStep}
        range={steps.min}
        onChange={(minStepSize) => set({ minStepSize })}
        testId="dpad-min-step"
      />
      <Slider
        label={t('mapping.dpad.stepSize')}
        tag="STEP"
        value={maxStep}
        range={steps.max}
        onChange={(maxStepSize) => set({ maxStepSize })}
        testId="dpad-max-step"
      />
      <Slider
        label={t('mapping.dpad.releaseDelay')}
        tag="RELEASE"
        value={num(mapping.releaseDelay, 0)}
        range={ranges.dpadReleaseDelay}
        onChange={(releaseDelay) => set({ releaseDelay })}
      />
      <Check
        label={t('mapping.dpad.adjustableRadius')}
        checked={isOn(mapping.enableRadiusChange)}
        onChange={(on) => set({ enableRadiusChange: on })}
      />
      {isOn(mapping.enableRadiusChange) && (
        <>
          <Row label={t('mapping.dpad.radiusKey')} tag="KEY">
            <BindButton
              testId="bind-changeRadius"
              shortcut={mapping.changeRadiusShortcut}
              error={slotError('changeRadius')}
              binding={binding('changeRadius')}
              onClick={() => bind('changeRadius')}
            />
          </Row>
          <Slider
            label={t('mapping.dpad.radiusOffset')}
            tag="OFFSET"
            value={num(mapping.radiusOffsetValue, -10)}
            range={ranges.dpadRadiusOffset}
            onChange={(radiusOffsetValue) => set({ radiusOffsetValue })}
          />
          <Check
            label={t('mapping.dpad.holdToChangeRadius')}
            checked={isOn(mapping.holdToChangeRadius)}
            onChange={(on) => set({ holdToChangeRadius: on })}
          />
        </>
      )}
      <Check
        label={t('mapping.dpad.humanLike')}
        checked={isOn(mapping.enableHumanLikeMovement)}
        onChange={(on) => set({ enableHumanLikeMovement: on })}
      />
      {isOn(mapping.enableHumanLikeMovement) && (
        <>
          <Check
            label={t('mapping.dpad.jitter')}
            checked={isOn(mapping.enableJitter)}
            onChange={(on) => set({ enableJitter: on })}
          />
          <Slider
            label={t('mapping.dpad.jitterAmplitude')}
            tag="AMP"
            value={num(mapping.jitterAmplitude, 2)}
            range={ranges.dpadJitterAmplitude}
            onChange={(jitterAmplitude) => set({ jitterAmplitude })}
          />
          <Slider
            label={t('mapping.dpad.jitterPeriod')}
            tag="PERIOD"
            value={num(mapping.jitterPeriodMs, 500)}
            range={ranges.dpadJitterPeriod}
            onChange={(jitterPeriodMs) => set({ jitterPeriodMs })}
          />
          <Slider
            label={t('mapping.dpad.randomOffset')}
            tag="RANDOM"
            value={num(mapping.randomOffset, 3)}
            range={ranges.dpadRandomOffset}
            onChange={(randomOffset) => set({ randomOffset })}
          />
        </>
      )}
    </>
  );
}

const recenterModes: readonly RecenterMode[] = ['Default', 'Nonstop', 'Stop'];

// The boundary, radius and recenter rows that Aiming and FreeLook share.
function BoundaryRows<M extends CameraMembers>({
  mapping,
  set,
}: {
  mapping: M;
  set: (members: Partial<CameraMembers>) => void;
}) {
  const { t } = useTranslation('editor');
  return (
    <>
      <Check
        label={t('mapping.aiming.boundary')}
        checked={isOn(mapping.hasBoundary)}
        onChange={(on) => set({ hasBoundary: on })}
      />
      {isOn(mapping.hasBoundary) && (
        <>
          <Slider
            label={t('mapping.aiming.radius')}
            tag="RADIUS"
            value={num(mapping.radius, 75)}
            range={ranges.aimRadius}
            onChange={(radius) => set({ radius })}
          />
          <Choice
            label={t('mapping.aiming.recenter')}
            tag="RECENTER"
            value={mapping.recenterMode}
            options={recenterModes.map((m) => [m, t(`mapping.aiming.recenterModes.${m}`)] as const)}
            onChange={(recenterMode) => set({ recenterMode })}
          />
          <Slider
            label={t('mapping.aiming.recenterDelay')}
            tag="DELAY"
            value={num(mapping.recenterDelay, 0)}
            range={ranges.recenterDelay}
            onChange={(recenterDelay) => set({ recenterDelay })}
          />
        </>
      )}
    </>
  );
}

export function AimingPanel({ mapping, change }: PanelProps<AimingMapping>) {
  const { t } = useTranslation('editor');
  const set = (members: Partial<AimingMapping>) => change({ ...mapping, ...members });
  const sens = clampSensitivity(mapping.sensitivity);
  return (
    <>
      <BoundaryRows mapping={mapping} set={set} />
      <Slider
        label={`${t('mapping.aiming.sensitivity')} X`}
        tag="SENS"
        value={sens.x}
        range={ranges.sensitivity}
        onChange={(x) => set({ sensitivity: { ...sens, x } })}
      />
      <Slider
        label={`${t('mapping.aiming.sensitivity')} Y`}
        tag="SENS"
        value={sens.y}
        range={ranges.sensitivity}
        onChange={(y) => set({ sensitivity: { ...sens, y } })}
      />
      <Check
        label={t('mapping.aiming.autoRelease')}
        checked={isOn(mapping.autoRelease)}
        onChange={(on) => set({ autoRelease: on })}
      />
      {isOn(mapping.autoRelease) && (
        <Slider
          label={t('mapping.aiming.autoReleaseDelay')}
          tag="RELEASE"
          value={num(mapping.autoReleaseDelay, 500)}
          range={ranges.autoReleaseDelay}
          onChange={(autoReleaseDelay) => set({ autoReleaseDelay })}
        />
      )}
    </>
  );
}

export function FreeLookPanel({ mapping, change }: PanelProps<FreeLookMapping>) {
  const { t } = useTranslation('editor');
  const set = (members: Partial<FreeLookMapping>) => change({ ...mapping, ...members });
  const sens = clampSensitivity(mapping.sensitivity);
  const axis = (name: 'x' | 'y') => (
    <div style={{ display: 'flex', alignItems: 'center', gap: 4, flex: 1 }}>
      <span style={{ color: 'var(--ink-3)', fontSize: 11 }}>{name.toUpperCase()}</span>
      <NumberInput
        label={`${t('mapping.aiming.sensitivity')} ${name.toUpperCase()}`}
        range={ranges.sensitivity}
        value={sens[name]}
        read={(text) => set({ sensitivity: clampSensitivity({ ...sens, [name]: typedNumber(text) }) })}
      />
      <span style={{ color: 'var(--ink-3)', fontSize: 11 }}>{ranges.sensitivity.unit}</span>
    </div>
  );
  return (
    <>
      <BoundaryRows mapping={mapping} set={set} />
      <Row label={t('mapping.aiming.sensitivity')} tag="SENS">
        <div style={{ display: 'flex', gap: 8 }}>
          {axis('x')}
          {axis('y')}
        </div>
      </Row>
      <Slider
        label={t('mapping.freelook.enterDelay')}
        tag="ENTER"
        value={num(mapping.enterDelay, 50)}
        range={ranges.lookDelay}
        onChange={(enterDelay) => set({ enterDelay })}
      />
      <Slider
        label={t('mapping.freelook.exitDelay')}
        tag="EXIT"
        value={num(mapping.exitDelay, 50)}
        range={ranges.lookDelay}
        onChange={(exitDelay) => set({ exitDelay })}
      />
    </>
  );
}

const swipeDirections: readonly SwipeDirection[] = ['FixedToFixed', 'FixedToMouse', 'MouseToFixed', 'MouseOffset'];
const swipeModes: readonly SwipeMode[] = ['Instant', 'SwipeThenHold', 'HoldThenSwipe'];

export function SimpleSwipePanel({ mapping, change, pick }: PanelProps<SimpleSwipeMapping>) {
  const { t } = useTranslation('editor');
  const set = (members: Partial<SimpleSwipeMapping>) => change({ ...mapping, ...members });
  const field = (name: 'start' | 'end', tag: string) => {
    const label = t(`mapping.simpleSwipe.${name}`);
    return (
      <PointInputs
        label={label}
        tag={tag}
        testId={`swipe-${name}`}
        point={readPoint(mapping[name])}
        onChange={(point: Point) => set({ [name]: point })}
        onPick={() => pick({ kind: 'simpleSwipeField', mappingId: mapping.id, field: name }, label)}
      />
    );
  };
  return (
    <>
      <Choice
        label={t('mapping.simpleSwipe.direction')}
        tag="DIR"
        testId="swipe-direction"
        value={mapping.direction}
        options={swipeDirections.map((d) => [d, t(`mapping.simpleSwipe.directions.${d}`)] as const)}
        onChange={(direction) => set({ direction })}
      />
      <Choice
        label={t('mapping.simpleSwipe.mode')}
        tag="MODE"
        value={mapping.mode}
        options={swipeModes.map((m) => [m, t(`mapping.simpleSwipe.modes.${m}`)] as const)}
        onChange={(mode) => set({ mode })}
      />
      <Slider
        label={t('mapping.simpleSwipe.duration')}
        tag="DURATION"
        value={num(mapping.duration, 100)}
        range={ranges.swipeDuration}
        onChange={(duration) => set({ duration })}
      />
      {(mapping.direction === 'FixedToFixed' || mapping.direction === 'FixedToMouse') && field('start', 'START')}
      {(mapping.direction === 'FixedToFixed' || mapping.direction === 'MouseToFixed') && field('end', 'END')}
      {mapping.direction === 'MouseOffset' && (
        <PointInputs
          label={t('mapping.simpleSwipe.offset')}
          tag="OFFSET"
          point={readOffset(mapping.offset)}
          onChange={(offset) => set({ offset })}
          signed
        />
      )}
    </>
  );
}
