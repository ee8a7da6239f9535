// The inspector's global settings: the profile's name and channels, and the settings every mapping of the profile
// shares. Every change hands the whole normalised settings record back to the editor.

import { useCallback, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { fieldStyle } from '../../components/fieldStyle';
import { knownChannels } from '../../profileModel/channels';
import { isPortraitShape, shapeDisagrees } from '../../calibration/geometry';
import { mouseReportRates, normalizeGlobalSettings, type GlobalSettings } from '../../profileModel/globalSettings';
import { ChannelChip } from '../../components/ChannelChip';
import { calStatusOf, type CalStatus } from './calStatus';
import { CalibrationChoice } from './CalibrationChoice';
import { CalStatusChip } from './CalStatusChip';
import { HotkeyField } from './HotkeyField';
import { Choices, FieldRow, Hint, Section } from './panelParts';
import { channelSummary, panelSections } from './panelRules';
import { useCalibrationStore } from './useCalStatus';

export interface GlobalSettingsPanelProps {
  name: string;
  channels: readonly string[];
  settings: GlobalSettings;
  profileId: string | null | undefined;
  calStatus: CalStatus;
  /** Counts up when the calibrations may have changed elsewhere. */
  calRefresh: number;
  onRename: (name: string) => void;
  onToggleChannel: (channel: string) => void;
  /** The whole normalised record, members this UI does not know included. */
  onSettings: (settings: SettingsRecord) => void;
  onOpenPairing: (calibrate: boolean) => void;
  /** The panel changed the stored calibrations or the profile's choice of one. */
  onCalibrationChange?: () => void;
  /** The size of the base map the scene shows, when known: an orientation of the other shape is pointed out. */
  baseMapSize?: { width: number; height: number } | null;
}

type SettingsRecord = ReturnType<typeof normalizeGlobalSettings>;

const orientations = ['landscapeRight', 'landscapeLeft', 'portrait', 'portraitInverted'] as const;
const cursorModes = ['off', 'pen', 'app'] as const;
const inputModes = ['mapping', 'passthrough'] as const;
type Hotkey = 'rotateHotkey' | 'keyboardToggleHotkey' | 'mouseToggleHotkey';

export function GlobalSettingsPanel(props: GlobalSettingsPanelProps) {
  const { name, channels, profileId, calRefresh, onRename, onToggleChannel, onSettings, onOpenPairing } = props;
  const { t } = useTranslation('editor');
  const common = useTranslation('common').t;
  const settings = normalizeGlobalSettings(props.settings);
  const sections = panelSections(channels);
  const store = useCalibrationStore(profileId, calRefresh);
  // The panel's own read is the fresher one once it has answered: it follows this panel's choices and removals.
  const calStatus = store.loaded ? calStatusOf(store) : props.calStatus;
  const [capturing, setCapturing] = useState<Hotkey | null>(null);

  const change = (patch: Partial<GlobalSettings>) => onSettings(normalizeGlobalSettings({ ...settings, ...patch }));
  const calibrate = () => onOpenPairing(true);
  const { onCalibrationChange } = props;
  const calibrationChanged = useCallback(() => onCalibrationChange?.(), [onCalibrationChange]);

  const hotkey = (member: Hotkey, label: string) => (
    <FieldRow label={label} tag="HOTKEY">
      <HotkeyField
        label={label}
        keyName={settings[member]}
        capturing={capturing === member}
        onCapturingChange={(on) => setCapturing(on ? member : null)}
        onChange={(keyName) => change({ [member]: keyName })}
      />
    </FieldRow>
  );
  const modeChoice = (member: 'keyboardDefaultMode' | 'mouseDefaultMode', label: string) => (
    <FieldRow label={label} tag="MODE">
      <Choices
        label={label}
        options={inputModes}
        value={settings[member]}
        textOf={(mode) => t(`global.mode.${mode}`)}
        onChoose={(mode) => change({ [member]: mode })}
      />
    </FieldRow>
  );

  return (
    <div data-testid="global-settings-panel" style={{ display: 'flex', flexDirection: 'column', gap: 14, padding: 12 }}>
      <Section title={t('global.section.title')}>
        <FieldRow label={t('global.name')} tag="NAME">
          <input
            aria-label={t('global.name')}
            value={name}
            onChange={(event) => onRename(event.target.value)}
            style={fieldStyle}
          />
        </FieldRow>
        <FieldRow label={t('global.channels')} tag="CHANNELS">
          <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
            {knownChannels.map((channel) => (
              <label
                key={channel}
                style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 12, cursor: 'pointer' }}
              >
                <input
                  type="checkbox"
                  data-channel-toggle={channel}
                  checked={channels.includes(channel)}
                  onChange={() => onToggleChannel(channel)}
                />
                <ChannelChip id={channel} />
                {common(`channels.${channel}.name`)}
              </label>
            ))}
          </div>
        </FieldRow>
        <Hint>
          <span data-testid="channel-summary">{t(`global.summary.${channelSummary(channels)}`)}</span>
        </Hint>
      </Section>

      <Section title={t('global.screen.title')}>
        <FieldRow label={t('global.screen.orientation')} tag="ORIENT">
          <Choices
            label={t('global.screen.orientation')}
            options={orientations}
            columns={2}
            value={settings.screenOrientation}
            textOf={(o) => t(`global.screen.orientations.${o}`)}
            onChoose={(screenOrientation) => change({ screenOrientation })}
          />
          {props.baseMapSize && shapeDisagrees(props.baseMapSize, settings.screenOrientation) && (
            <p
              data-testid="orientation-mismatch"
              role="status"
              style={{ margin: 0, fontSize: 11, lineHeight: 1.45, color: 'var(--warn)' }}
            >
              {t(
                isPortraitShape(props.baseMapSize)
                  ? 'global.screen.mismatch.portraitMap'
                  : 'global.screen.mismatch.landscapeMap',
              )}
            </p>
          )}
        </FieldRow>
        {hotkey('rotateHotkey', t('global.screen.rotateHotkey'))}
      </Section>

      {sections.pad && (
        <Section>
          <CalStatusChip status={calStatus} onCalibrate={calibrate} />
          <FieldRow label={t('global.cursor.label')} tag="CURSOR">
            <Choices
              label={t('global.cursor.label')}
              options={cursorModes}
              value={settings.cursorMode}
              textOf={(mode) => t(`global.cursor.${mode}`)}
              onChoose={(cursorMode) => change({ cursorMode })}
            />
            <Hint>{t('global.cursor.hint')}</Hint>
            {settings.cursorMode === 'pen' && <Hint>{t('global.cursor.penHint')}</Hint>}
            {settings.cursorMode === 'app' && <Hint>{t('global.cursor.appHint')}</Hint>}
            <Button style={{ alignSelf: 'flex-start' }} onClick={() => onOpenPairing(false)}>
              {t('global.cursor.pair.open')}
            </Button>
          </FieldRow>
          <FieldRow label={t('global.cursor.calSelect.label')} tag="CALIB">
            <CalibrationChoice
              profileId={profileId}
              store={store}
              onCalibrate={calibrate}
              onChanged={calibrationChanged}
            />
          </FieldRow>
        </Section>
      )}

      {sections.keyboard && (
        <Section title={t('global.keyboard.title')}>
          {modeChoice('keyboardDefaultMode', t('global.keyboard.defaultMode'))}
          {hotkey('keyboardToggleHotkey', t('global.keyboard.toggleHotkey'))}
        </Section>
      )}

      {sections.mouse && (
        <Section title={t('global.mouse.title')}>
          {modeChoice('mouseDefaultMode', t('global.mouse.defaultMode'))}
          {hotkey('mouseToggleHotkey', t('global.mouse.toggleHotkey'))}
        </Section>
      )}

      {sections.pad && (
        <Section title={t('global.randomOffset.title')}>
          <FieldRow label={t('global.randomOffset.amount')} tag="±%">
            <label style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 12, cursor: 'pointer' }}>
              <input
                type="checkbox"
                data-testid="random-offset-enable"
                checked={settings.enableRandomOffset === true}
                onChange={(event) => change({ enableRandomOffset: event.target.checked })}
              />
              {t('global.randomOffset.enable')}
            </label>
            {settings.enableRandomOffset === true && (
              <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
                <input
                  type="range"
                  aria-label={t('global.randomOffset.amount')}
                  min={0}
                  max={5}
                  step={0.1}
                  value={settings.randomOffset}
                  onChange={(event) => change({ randomOffset: Number(event.target.value) })}
                  style={{ flex: 1 }}
                />
                <span
                  data-testid="random-offset-value"
                  style={{ fontFamily: 'var(--mono)', fontSize: 12, color: 'var(--accent)' }}
                >
                  {settings.randomOffset.toFixed(1)}%
                </span>
              </div>
            )}
            <Hint>{t('global.randomOffset.hint')}</Hint>
          </FieldRow>
        </Section>
      )}

      {sections.reportRate && (
        <FieldRow label={t('global.mouse.reportRateCap')} tag="HZ">
          <Choices
            label={t('global.mouse.reportRateCap')}
            options={mouseReportRates}
            value={settings.mouseReportRateCap}
            textOf={String}
            onChoose={(mouseReportRateCap) => change({ mouseReportRateCap })}
          />
          <Hint>{t('global.mouse.reportRateCapHint')}</Hint>
        </FieldRow>
      )}
    </div>
  );
}
