// The editor's run button and run error, for the editor's top bar (the error stands apart, before the pairing
// button).

import { useTranslation } from 'react-i18next';
import { Button } from '../components/Button';
import { Icon } from '../components/Icon';
import { errorText } from '../common/errorText';
import { isUsbBusyCode, type RunSnapshot, type NotRunnableReason } from './runControl';
import { usePlatform } from '../providers/PlatformProvider';
import { accessIsPerUser, isPermissionCode, serialRefusalText } from '../views/usb/accessRules';

const labels = {
  idle: ['play', 'run.start'],
  starting: ['play', 'run.starting'],
  running: ['stop', 'run.stop'],
  stopping: ['stop', 'run.stopping'],
} as const;

interface RunProps {
  run: RunSnapshot;
  notRunnable: NotRunnableReason | null;
  onStart: () => void;
  onStop: () => void;
}

/** The last run's failure; a busy USB device reads as a warning with the code in its tooltip. */
export function RunError({ run }: { run: RunSnapshot }) {
  const { t, i18n } = useTranslation('editor');
  const perUser = accessIsPerUser(usePlatform());
  if (run.error === null) return null;
  const busy = isUsbBusyCode(run.error);
  const serialRefused = serialRefusalText(run.error);
  const text = serialRefused
    ? t(serialRefused.key, { ...serialRefused.values, ns: 'common' })
    : perUser && isPermissionCode(run.error)
      ? t('access.run', { ns: 'common' })
      : busy
        ? t('run.usbBusy')
        : errorText(i18n, run.error);
  const warn = busy || serialRefused !== null;
  return (
    <span
      data-testid="run-error"
      title={warn ? run.error : undefined}
      style={{ color: warn ? 'var(--warn)' : 'var(--err)', fontSize: 12 }}
    >
      {text}
    </span>
  );
}

export function RunButton({ run, notRunnable, onStart, onStop }: RunProps) {
  const { t } = useTranslation('editor');
  const [glyph, label] = labels[run.state];
  const disabled =
    run.state === 'starting' || run.state === 'stopping' || (run.state === 'idle' && notRunnable !== null);
  return (
    <span title={run.state === 'idle' && notRunnable ? t(notRunnable) : undefined}>
      <Button
        data-testid="run-button"
        data-run-state={run.state}
        variant={run.state === 'running' || run.state === 'stopping' ? 'danger' : 'active'}
        disabled={disabled}
        onClick={run.state === 'running' ? onStop : onStart}
      >
        <Icon name={glyph} size={11} style={{ marginRight: 5 }} />
        {t(label)}
      </Button>
    </span>
  );
}
