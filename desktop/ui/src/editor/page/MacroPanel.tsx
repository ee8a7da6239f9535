// The inspector's Macro panel: the sync and reset rows, then each rotation state with its three command lists.

import { useTranslation } from 'react-i18next';
import { fieldStyle } from '../../components/fieldStyle';
import {
  isOn,
  readPoint,
  type EditableCommandType,
  type MacroCommand,
  type MacroListKey,
  type MacroMapping,
  type MacroState,
} from '../../profileModel/document';
import {
  isMousePositionMarker,
  markerPosition,
  migrateMacroStates,
  newMacroCommand,
  newMacroState,
  nextStateName,
  replaceCommand,
  withCommandPoint,
  type CommandRef,
} from '../../profileModel/macro';
import { ranges, type Range } from './fieldRules';
import { BindButton, Check, Choice, PointInputs, Row, Slider } from './fields';
import { macroCommandSlot } from '../keyReader';
import type { PanelProps } from './panelProps';
import { Options } from '../../components/Options';

const commandTypes: readonly EditableCommandType[] = [
  'TapCommand',
  'ShortcutCommand',
  'AimingModeCommand',
  'DelayCommand',
  'SwitchSceneCommand',
  'ResetCommand',
];
const lists: readonly MacroListKey[] = ['keyDownCommands', 'keyUpCommands', 'loopCommands'];
const small = { ...fieldStyle, height: 26, fontSize: 12, padding: '0 8px' } as const;

const linkButton = {
  background: 'none',
  border: 'none',
  color: 'var(--err)',
  cursor: 'pointer',
  fontSize: 11,
  padding: 0,
} as const;

function CommandEditor({
  command,
  at,
  props,
}: {
  command: MacroCommand;
  at: CommandRef;
  props: PanelProps<MacroMapping>;
}) {
  const { t } = useTranslation('editor');
  const macro = migrateMacroStates(props.mapping);
  const put = (next: MacroCommand) => props.change(replaceCommand(macro, at, next));
  const record = command as Record<string, unknown>;
  const pickPoint = (label: string) => () => props.pick({ kind: 'macroCommand', mappingId: macro.id, ...at }, label);
  const point = (label: string, given = readPoint(record.position)) => (
    <PointInputs
      label={label}
      tag="POSITION"
      point={given}
      onChange={(p) => put(withCommandPoint(command, p))}
      onPick={pickPoint(label)}
    />
  );
  const slider = (member: 'duration' | 'delay', fallback: number, label: string, tag: string, range: Range) => (
    <Slider
      label={label}
      tag={tag}
      value={typeof record[member] === 'number' ? (record[member] as number) : fallback}
      range={range}
      onChange={(value) => put({ ...command, [member]: value } as MacroCommand)}
    />
  );
  switch (command.commandType) {
    case 'TapCommand':
      return (
        <>
          {point(t('mapping.position'))}
          {slider('duration', 50, t('mapping.tap.duration'), 'DURATION', ranges.commandDuration)}
        </>
      );
    case 'ShortcutCommand': {
      const slot = macroCommandSlot(at);
      return (
        <>
          <Row label={t('mapping.trigger')} tag="KEY">
            <BindButton
              shortcut={record.shortcut}
              error={false}
              binding={props.binding(slot)}
              onClick={() => props.bind(slot)}
            />
          </Row>
          <Choice
            label={t('mapping.macro.commands.ShortcutCommand')}
            tag="MODE"
            value={(record.action as string) ?? 'DownAndUp'}
            options={(['Down', 'Up', 'DownAndUp'] as const).map((a) => [a, t(`mapping.macro.actions.${a}`)] as const)}
            onChange={(action) => put({ ...command, action } as MacroCommand)}
          />
        </>
      );
    }
    case 'AimingModeCommand':
      return (
        <>
          <Choice
            label={t('mapping.macro.commands.AimingModeCommand')}
            tag="MODE"
            value={record.aimingType === 'Off' ? 'Off' : 'On'}
            options={(['On', 'Off'] as const).map((a) => [a, t(`mapping.macro.aimingTypes.${a}`)] as const)}
            onChange={(aimingType) => put({ ...command, aimingType } as MacroCommand)}
          />
          {record.aimingType === 'Off' && point(t('mapping.position'))}
        </>
      );
    case 'DelayCommand':
      return slider('delay', 30, t('mapping.macro.commands.DelayCommand'), 'DELAY', ranges.commandDelay);
    case 'SwitchSceneCommand':
      return (
        <Row label={t('mapping.scene')} tag="SCENE">
          <select
            aria-label={t('mapping.macro.selectScene')}
            value={typeof record.sceneName === 'string' ? record.sceneName : ''}
            onChange={(e) => put({ ...command, sceneName: e.target.value } as MacroCommand)}
            style={small}
          >
            <option value="">{t('mapping.macro.selectScene')}</option>
            <Options values={props.sceneNames} />
          </select>
        </Row>
      );
    case 'ResetCommand':
      return <div style={{ fontSize: 11, color: 'var(--ink-3)' }}>{t('mapping.macro.noParams')}</div>;
    default:
      return (
        <>
          <div style={{ fontSize: 11, color: 'var(--ink-3)', marginBottom: 6 }}>{t('mapping.macro.opaqueCommand')}</div>
          {isMousePositionMarker(command) && point(t('mapping.position'), markerPosition(command))}
        </>
      );
  }
}

const commandName = (t: (key: string) => string, type: string) => {
  const key = `mapping.macro.commands.${type}`;
  const text = t(key);
  return text === key ? type : text;
};

function CommandList({
  state,
  stateIndex,
  listKey,
  props,
}: {
  state: MacroState;
  stateIndex: number;
  listKey: MacroListKey;
  props: PanelProps<MacroMapping>;
}) {
  const { t } = useTranslation('editor');
  const macro = migrateMacroStates(props.mapping);
  const setList = (commands: MacroCommand[]) =>
    props.change({
      ...macro,
      states: macro.states.map((s, i) => (i === stateIndex ? { ...s, [listKey]: commands } : s)),
    });
  const commands = state[listKey];
  return (
    <div data-testid={`macro-list-${listKey}`} style={{ marginBottom: 10 }}>
      <div style={{ fontSize: 11, color: 'var(--ink-2)', marginBottom: 4 }}>{t(`mapping.macro.${listKey}`)}</div>
      {commands.map((command, commandIndex) => (
        <div
          key={commandIndex}
          style={{ border: '1px solid var(--line)', borderRadius: 6, padding: 8, marginBottom: 6 }}
        >
          <div style={{ display: 'flex', justifyContent: 'space-between', marginBottom: 6 }}>
            <span style={{ fontSize: 12, color: 'var(--ink-0)' }}>{commandName(t, command.commandType)}</span>
            <button
              type="button"
              style={linkButton}
              onClick={() => setList(commands.filter((_, i) => i !== commandIndex))}
            >
              {t('mapping.macro.removeCommand')}
            </button>
          </div>
          <CommandEditor command={command} at={{ stateIndex, listKey, commandIndex }} props={props} />
        </div>
      ))}
      <select
        aria-label={t('mapping.macro.addCommand')}
        data-testid={`macro-add-${listKey}`}
        value=""
        onChange={(e) =>
          e.target.value &&
          setList([...commands, newMacroCommand(e.target.value as EditableCommandType, readPoint(macro.position))])
        }
        style={{ ...small, width: '100%' }}
      >
        <option value="">{t('mapping.macro.addCommand')}</option>
        <Options values={commandTypes} label={(type) => t(`mapping.macro.commands.${type}`)} />
      </select>
    </div>
  );
}

export function MacroPanel(props: PanelProps<MacroMapping>) {
  const { t } = useTranslation('editor');
  const macro = migrateMacroStates(props.mapping);
  const setState = (index: number, members: Partial<MacroState>) =>
    props.change({ ...macro, states: macro.states.map((s, i) => (i === index ? { ...s, ...members } : s)) });
  return (
    <>
      <Check
        label={t('mapping.macro.syncPos')}
        checked={isOn(macro.isSyncPos)}
        onChange={(on) => props.change({ ...macro, isSyncPos: on })}
      />
      <Row label={t('mapping.macro.resetKey')} tag="KEY">
        <BindButton
          testId="bind-reset"
          shortcut={macro.resetShortcut}
          error={props.slotError('reset')}
          binding={props.binding('reset')}
          onClick={() => props.bind('reset')}
        />
      </Row>
      <div
        style={{
          fontFamily: 'var(--mono)',
          fontSize: 10.5,
          letterSpacing: '0.06em',
          color: 'var(--ink-2)',
          margin: '12px 0 8px',
        }}
      >
        {t('mapping.macro.states')}
      </div>
      {macro.states.map((state, stateIndex) => (
        <div
          key={stateIndex}
          data-testid="macro-state"
          style={{ border: '1px solid var(--line)', borderRadius: 8, padding: 8, marginBottom: 10 }}
        >
          <div style={{ display: 'flex', gap: 6, marginBottom: 8 }}>
            <input
              aria-label={t('mapping.macro.stateName')}
              value={state.stateName}
              onChange={(e) => setState(stateIndex, { stateName: e.target.value })}
              style={{ ...small, flex: 1, minWidth: 0 }}
            />
            {macro.states.length > 1 && (
              <button
                type="button"
                style={linkButton}
                onClick={() => props.change({ ...macro, states: macro.states.filter((_, i) => i !== stateIndex) })}
              >
                {t('mapping.macro.removeState')}
              </button>
            )}
          </div>
          {lists.map((listKey) => (
            <CommandList key={listKey} state={state} stateIndex={stateIndex} listKey={listKey} props={props} />
          ))}
          <Choice
            label={t('mapping.macro.loopType')}
            tag="LOOP"
            value={state.loopType}
            options={(['Hold', 'Release'] as const).map((l) => [l, t(`mapping.macro.loopTypes.${l}`)] as const)}
            onChange={(loopType) => setState(stateIndex, { loopType })}
          />
          <Slider
            label={t('mapping.macro.loopInterval')}
            tag="INTERVAL"
            value={state.loopInterval}
            range={ranges.loopInterval}
            onChange={(loopInterval) => setState(stateIndex, { loopInterval })}
          />
        </div>
      ))}
      <button
        type="button"
        className="tovix-icon-button"
        style={{ width: '100%', height: 28, border: '1px dashed var(--line)', borderRadius: 6 }}
        onClick={() => props.change({ ...macro, states: [...macro.states, newMacroState(nextStateName(macro))] })}
      >
        ＋ {t('mapping.macro.addState')}
      </button>
    </>
  );
}
