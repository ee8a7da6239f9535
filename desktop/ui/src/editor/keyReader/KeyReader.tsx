// The key reader: the dialog in which the user binds a shortcut by pressing it, and, when creating a mapping,
// chooses its type or a macro preset. While it is open it takes every nameable key press in the window.

import { useCallback, useEffect, useReducer, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';
import { fieldStyle } from '../../components/fieldStyle';
import type { EditableMappingType, Point, Shortcut, TriggerType } from '../../profileModel/document';
import { keyNameOfButton, keyNameOfCode, keyNameOfWheel, shortcutLabel } from '../../profileModel/keyNames';
import { emptyShortcut, isBound } from '../../profileModel/shortcut';
import type { BindingSlot } from './bindingSlots';
import { captureReducer, startCapture } from './keyCapture';
import {
  canConfirm,
  choosePreset,
  chooseType,
  initialChoice,
  type MacroPresetId,
  type ReaderChoice,
} from './readerRules';
import { TypePicker } from './TypePicker';
import { isTypingTarget } from './typingTarget';
import { Options } from '../../components/Options';

export type KeyReaderRequest = { mode: 'new'; point: Point } | { mode: 'bind'; slot: BindingSlot; initial: Shortcut };

export interface KeyReaderResult {
  shortcut: Shortcut;
  type: EditableMappingType;
  preset: MacroPresetId | null;
}

export interface KeyReaderProps {
  request: KeyReaderRequest;
  onCancel: () => void;
  onConfirm: (result: KeyReaderResult) => void;
}

const triggerTypes: readonly TriggerType[] = ['Sync', 'Short', 'Long'];

/** A new request (by its content) starts the reader afresh. */
export function KeyReader(props: KeyReaderProps) {
  return <KeyReaderDialog key={JSON.stringify(props.request)} {...props} />;
}

function KeyReaderDialog({ request, onCancel, onConfirm }: KeyReaderProps) {
  const { t, i18n } = useTranslation('editor');
  const [capture, dispatch] = useReducer(
    captureReducer,
    request.mode === 'bind' ? request.initial : emptyShortcut(),
    startCapture,
  );
  const [choice, setChoice] = useState<ReaderChoice>(initialChoice);
  const area = useRef<HTMLDivElement>(null);
  const focusArea = useCallback(() => area.current?.focus(), []);
  const { shortcut } = capture;

  useEffect(focusArea, [focusArea]);

  useEffect(() => {
    const take = (event: KeyboardEvent) => {
      if (isTypingTarget(event.target)) return null;
      const key = keyNameOfCode(event.code);
      if (!key) return null;
      event.preventDefault();
      event.stopPropagation();
      return key.keyName;
    };
    const onKeyDown = (event: KeyboardEvent) => {
      const keyName = take(event);
      if (keyName) dispatch({ kind: 'keyDown', keyName, at: event.timeStamp, repeat: event.repeat });
    };
    const onKeyUp = (event: KeyboardEvent) => {
      const keyName = take(event);
      if (keyName) dispatch({ kind: 'keyUp', keyName });
    };
    // Keys released while another window has the keyboard never report it.
    const onBlur = () => dispatch({ kind: 'releaseAll' });
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('blur', onBlur);
    };
  }, []);

  // React's wheel listener is passive; this one must keep the dialog from scrolling.
  useEffect(() => {
    const node = area.current;
    if (!node) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const key = keyNameOfWheel(event.deltaY);
      if (key) dispatch({ kind: 'pointer', keyName: key.keyName });
    };
    node.addEventListener('wheel', onWheel, { passive: false });
    return () => node.removeEventListener('wheel', onWheel);
  }, []);

  const onMouseDown = (event: ReactMouseEvent) => {
    // No autoscroll on the middle button; the area keeps the keyboard.
    event.preventDefault();
    focusArea();
    const key = keyNameOfButton(event.button);
    if (key) dispatch({ kind: 'pointer', keyName: key.keyName });
  };
  // The back and forward buttons would otherwise act on their release.
  const swallow = (event: ReactMouseEvent) => event.preventDefault();

  const choose = (next: ReaderChoice) => {
    setChoice(next);
    focusArea();
  };
  const confirm = (result: Shortcut) => onConfirm({ shortcut: result, type: choice.type, preset: choice.preset });
  const okEnabled = canConfirm(request.mode, choice, shortcut);

  return (
    <Modal
      open
      width={560}
      title={t(request.mode === 'new' ? 'reader.titleNew' : 'reader.titleBind')}
      closeLabel={t('actions.close', { ns: 'common' })}
      onClose={onCancel}
    >
      <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
        {request.mode === 'new' && (
          <TypePicker
            choice={choice}
            onType={(type) => choose(chooseType(type))}
            onPreset={(preset) => choose(choosePreset(preset))}
          />
        )}
        <div style={{ display: 'flex', gap: 12 }}>
          <label
            style={{ display: 'flex', flexDirection: 'column', gap: 4, flex: 1, fontSize: 11, color: 'var(--ink-2)' }}
          >
            {t('reader.triggerMode')}
            <select
              data-testid="reader-trigger"
              value={shortcut.triggerType}
              onChange={(event) => {
                dispatch({ kind: 'triggerType', triggerType: event.target.value as TriggerType });
                focusArea();
              }}
              style={fieldStyle}
            >
              <Options values={triggerTypes} label={(type) => t(`reader.triggerTypes.${type}`)} />
            </select>
          </label>
          <label
            style={{ display: 'flex', flexDirection: 'column', gap: 4, flex: 1, fontSize: 11, color: 'var(--ink-2)' }}
          >
            {t('reader.comboMode')}
            <select
              data-testid="reader-combo"
              value={shortcut.isSimultaneous ? 'simultaneous' : 'sequential'}
              disabled={!shortcut.modifier}
              onChange={(event) => {
                dispatch({ kind: 'simultaneous', on: event.target.value === 'simultaneous' });
                focusArea();
              }}
              style={fieldStyle}
            >
              <option value="sequential">{t('reader.comboSequential')}</option>
              <option value="simultaneous">{t('reader.comboSimultaneous')}</option>
            </select>
          </label>
        </div>
        <div
          ref={area}
          tabIndex={0}
          data-testid="reader-capture"
          onMouseDown={onMouseDown}
          onMouseUp={swallow}
          onAuxClick={swallow}
          onContextMenu={swallow}
          style={{
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            gap: 8,
            padding: '22px 16px',
            borderRadius: 'var(--radius-card)',
            border: '1px dashed var(--accent)',
            background: 'var(--surface-0)',
            outline: 'none',
            cursor: 'pointer',
            userSelect: 'none',
          }}
        >
          <span
            data-testid="reader-shortcut"
            style={{
              fontFamily: 'var(--mono)',
              fontSize: 28,
              fontWeight: 700,
              color: isBound(shortcut) ? 'var(--ink-0)' : 'var(--ink-3)',
            }}
          >
            {isBound(shortcut) ? shortcutLabel(shortcut, i18n) : t('reader.unbound')}
          </span>
          <span style={{ fontSize: 12, color: 'var(--ink-2)', textAlign: 'center' }}>{t('reader.press')}</span>
        </div>
        <div style={{ display: 'flex', gap: 8 }}>
          <Button
            onClick={() => {
              dispatch({ kind: 'clear' });
              focusArea();
            }}
          >
            {t('reader.clear')}
          </Button>
          {request.mode === 'bind' && (
            <Button variant="danger" onClick={() => confirm(emptyShortcut())}>
              {t('reader.delete')}
            </Button>
          )}
          <span style={{ flex: 1 }} />
          <Button onClick={onCancel}>{t('reader.cancel')}</Button>
          <Button variant="primary" disabled={!okEnabled} onClick={() => okEnabled && confirm(shortcut)}>
            {t('reader.confirm')}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
