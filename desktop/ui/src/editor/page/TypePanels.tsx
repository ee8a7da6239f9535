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
import { ranges, stepSizeRanges, typedNumber, type Range } from './fieldRules';
import { BindButton, Check, Choice, NumberInput, PointInputs, Row, Slider } from './fields';
import type { PanelProps } from './panelProps';

const num = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

type NumberMember<M> = { [K in keyof M]-?: number extends M[K] ? K : never }[keyof M] & string;

// The slider of one number member of a mapping: it shows the member's default while the member is missing or not a
// number, and sets the member alone.
const sliderOf =
  <M,>(mapping: M, set: (members: Partial<M>) => void) =>
  (member: NumberMember<M>, label: string, tag: string, fallback: number, range: Range) => (
    <Slider
      label={label}
      tag={tag}
      value={num(mapping[member], fallback)}
      range={range}
      onChange={(value) => set({ [member]: value } as Partial<M>)}
    />
  );

const tapModes: readonly TapMode[] = ['Sync', 'Interval', 'SingleOnDown', 'Single', 'Long'];

export function TapPanel({ mapping, change }: PanelProps<TapMapping>) {
  const { t } = useTranslation('editor');
  const set = (members: Partial<TapMapping>) => change({ ...mapping, ...members });
  const slider = sliderOf(mapping, set);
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
      {showDuration && slider('duration', t('mapping.tap.duration'), 'DURATION', 50, ranges.tapDuration)}
      {mapping.mode === 'Interval' &&
        slider('interval', t('mapping.tap.interval'), 'INTERVAL', 100, ranges.tapInterval)}
    </>
  );
}

const directions = ['up', 'down', 'left', 'right'] as const;

export function DpadPanel({ mapping, change, bind, binding, slotError }: PanelProps<DpadMapping>) {
  const { t } = useTranslation('editor');
  const set = (members: Partial<DpadMapping>) => change({ ...mapping, ...members });
  const slider = sliderOf(mapping, set);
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
      {slider('radius', t('mapping.dpad.radius'), 'RADIUS', 25, ranges.dpadRadius)}
      {slider('angle', t('mapping.dpad.angle'), 'ANGLE', 45, ranges.dpadAngle)}
      {slider('frequency', t('mapping.dpad.frequency'), 'FREQ', 60, ranges.dpadFrequency)}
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
      {slider('releaseDelay', t('mapping.dpad.releaseDelay'), 'RELEASE', 0, ranges.dpadReleaseDelay)}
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
          {slider('jitterAmplitude', t('mapping.dpad.jitterAmplitude'), 'AMP', 2, ranges.dpadJitterAmplitude)}
          {slider('jitterPeriodMs', t('mapping.dpad.jitterPeriod'), 'PERIOD', 500, ranges.dpadJitterPeriod)}
          {slider('randomOffset', t('mapping.dpad.randomOffset'), 'RANDOM', 3, ranges.dpadRandomOffset)}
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
  const slider = sliderOf<CameraMembers>(mapping, set);
  return (
    <>
      <Check
        label={t('mapping.aiming.boundary')}
        checked={isOn(mapping.hasBoundary)}
        onChange={(on) => set({ hasBoundary: on })}
      />
      {isOn(mapping.hasBoundary) && (
        <>
          {slider('radius', t('mapping.aiming.radius'), 'RADIUS', 75, ranges.aimRadius)}
          <Choice
            label={t('mapping.aiming.recenter')}
            tag="RECENTER"
            value={mapping.recenterMode}
            options={recenterModes.map((m) => [m, t(`mapping.aiming.recenterModes.${m}`)] as const)}
            onChange={(recenterMode) => set({ recenterMode })}
          />
          {slider('recenterDelay', t('mapping.aiming.recenterDelay'), 'DELAY', 0, ranges.recenterDelay)}
        </>
      )}
    </>
  );
}

export function AimingPanel({ mapping, change }: PanelProps<AimingMapping>) {
  const { t } = useTranslation('editor');
  const set = (members: Partial<AimingMapping>) => change({ ...mapping, ...members });
  const slider = sliderOf(mapping, set);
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
      {isOn(mapping.autoRelease) &&
        slider('autoReleaseDelay', t('mapping.aiming.autoReleaseDelay'), 'RELEASE', 500, ranges.autoReleaseDelay)}
    </>
  );
}

export function FreeLookPanel({ mapping, change }: PanelProps<FreeLookMapping>) {
  const { t } = useTranslation('editor');
  const set = (members: Partial<FreeLookMapping>) => change({ ...mapping, ...members });
  const slider = sliderOf(mapping, set);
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
      {slider('enterDelay', t('mapping.freelook.enterDelay'), 'ENTER', 50, ranges.lookDelay)}
      {slider('exitDelay', t('mapping.freelook.exitDelay'), 'EXIT', 50, ranges.lookDelay)}
    </>
  );
}

const swipeDirections: readonly SwipeDirection[] = ['FixedToFixed', 'FixedToMouse', 'MouseToFixed', 'MouseOffset'];
const swipeModes: readonly SwipeMode[] = ['Instant', 'SwipeThenHold', 'HoldThenSwipe'];

export function SimpleSwipePanel({ mapping, change, pick }: PanelProps<SimpleSwipeMapping>) {
  const { t } = useTranslation('editor');
  const set = (members: Partial<SimpleSwipeMapping>) => change({ ...mapping, ...members });
  const slider = sliderOf(mapping, set);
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
      {slider('duration', t('mapping.simpleSwipe.duration'), 'DURATION', 100, ranges.swipeDuration)}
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
