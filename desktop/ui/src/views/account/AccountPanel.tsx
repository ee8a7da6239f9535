// The account tab of the settings dialog: who is signed in, or the sign-in and registration form. Registration rules
// run before any command, so a registration that breaks them never reaches the cloud service.

import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/Button';
import { ChoiceButtons } from '../../components/ChoiceButtons';
import { Icon } from '../../components/Icon';
import { useSession } from '../../providers/SessionProvider';
import { useMounted } from '../../providers/useListener';
import { Field, Note, TextInput } from '../parts';
import { errorText } from '../../common/errorText';
import { accountErrorText, mergedCounts, registrationRule, rejectionOf, type Method, type Mode } from './accountRules';

const cooldownSeconds = 60;

type Notice = { key: string; values?: Record<string, unknown> } | null;
type Failure = { code: string; developerMessage: string | null; own?: boolean } | null;

function useCountdown() {
  const [left, setLeft] = useState(0);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const stop = () => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  const start = (seconds: number) => {
    stop();
    setLeft(seconds);
    timer.current = setInterval(() => {
      setLeft((old) => {
        if (old <= 1) {
          stop();
          return 0;
        }
        return old - 1;
      });
    }, 1000);
  };
  return [left, start] as const;
}

type MergedCounts = NonNullable<ReturnType<typeof mergedCounts>>;

// The sign-in that merges guest data also replaces this form with the signed-in block, so the counts go to the panel.
function AccountForm({ onMerged }: { onMerged: (counts: MergedCounts) => void }) {
  const { t, i18n } = useTranslation('auth');
  const session = useSession();
  const mounted = useMounted();
  const [mode, setMode] = useState<Mode>('login');
  const [method, setMethod] = useState<Method>('email');
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const [cooldown, startCooldown] = useCountdown();

  const run = async (action: () => Promise<unknown>, done: (answer: unknown) => void) => {
    setFailure(null);
    setBusy(true);
    try {
      const answer = await action();
      if (mounted.current) done(answer);
    } catch (rejection) {
      if (mounted.current) setFailure(rejectionOf(rejection));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const sendCode = () =>
    void run(
      () => session.sendEmailCode(email, mode === 'register' ? 'register' : 'login'),
      () => {
        setNotice({ key: 'codeSent' });
        startCooldown(cooldownSeconds);
      },
    );

  const forgot = () =>
    void run(
      () => session.requestPasswordReset(email),
      () => setNotice({ key: 'resetSent' }),
    );

  const submit = () => {
    if (mode === 'register') {
      const broken = registrationRule({ method, username, password, confirm, showPassword });
      if (broken) {
        setFailure({ code: broken, developerMessage: null, own: true });
        setNotice(null);
        return;
      }
    }
    setNotice(null);
    const action =
      mode === 'login'
        ? method === 'email'
          ? () => session.loginEmail(email, code)
          : () => session.loginUsername(username, password)
        : method === 'email'
          ? () =>
              session.registerEmail(
                email,
                code,
                username === '' ? undefined : username,
                password === '' ? undefined : password,
              )
          : () => session.registerUsername(username, password);
    const reported = () =>
      action().then((answer) => {
        const merged = mergedCounts(answer);
        if (merged) onMerged(merged);
        return answer;
      });
    void run(reported, () => {});
  };

  const hiddenConfirm = showPassword;
  const passwordType = showPassword && mode === 'register' ? 'text' : 'password';
  const eye =
    mode === 'register' ? (
      <button
        type="button"
        className="tovix-icon-button"
        title={t(showPassword ? 'hidePassword' : 'showPassword')}
        aria-label={t(showPassword ? 'hidePassword' : 'showPassword')}
        onClick={() => setShowPassword((on) => !on)}
        style={{ flex: 'none' }}
      >
        <Icon name={showPassword ? 'eyeOff' : 'eye'} size={14} />
      </button>
    ) : null;
  // A text box of the form, holding `value`, which `set` keeps.
  const input = (testId: string, value: string, set: (value: string) => void, placeholder: string, type?: string) => (
    <TextInput
      data-testid={testId}
      type={type}
      value={value}
      placeholder={placeholder}
      onChange={(event) => set(event.target.value)}
    />
  );
  const usernameField = (label: string) => (
    <Field label={label}>{input('auth-username', username, setUsername, t('placeholders.username'))}</Field>
  );
  const passwordField = (label: string) => (
    <Field label={label}>
      <span style={{ display: 'flex', gap: 6 }}>
        {input('auth-password', password, setPassword, t('placeholders.password'), passwordType)}
        {eye}
      </span>
    </Field>
  );
  const confirmField = (label: string) => (
    <Field label={label}>{input('auth-confirm', confirm, setConfirm, t('placeholderConfirm'), 'password')}</Field>
  );

  return (
    <form
      data-testid="account-form"
      onSubmit={(event) => {
        event.preventDefault();
        if (!busy) submit();
      }}
    >
      <ChoiceButtons
        kind="tab"
        options={['login', 'register'] as const}
        chosen={mode}
        onChoose={setMode}
        label={(name) => t(`tabs.${name}`)}
        style={{ marginBottom: 8 }}
      />
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 12, color: 'var(--ink-2)' }}>
        <span>{t('methodLabel')}</span>
        {(['email', 'username'] as const).map((name) => (
          <Button
            key={name}
            aria-pressed={method === name}
            variant={method === name ? 'active' : 'default'}
            onClick={() => setMethod(name)}
            style={{ height: 22 }}
          >
            {t(`method.${name}`)}
          </Button>
        ))}
      </div>
      {method === 'email' ? (
        <>
          <Field label={t('fields.email')}>
            {input('auth-email', email, setEmail, t('placeholders.email'), 'email')}
          </Field>
          <Field label={t('fields.code')}>
            <span style={{ display: 'flex', gap: 6 }}>
              {input('auth-code', code, setCode, t('placeholders.code'))}
              <Button disabled={busy || cooldown > 0 || email === ''} onClick={sendCode} style={{ height: 28 }}>
                {cooldown > 0 ? t('resendIn', { seconds: cooldown }) : t('sendCode')}
              </Button>
            </span>
          </Field>
          {mode === 'register' && (
            <>
              {usernameField(t('usernameOptional'))}
              {passwordField(t('passwordOptional'))}
              {password !== '' && !hiddenConfirm && confirmField(t('confirmPasswordOptional'))}
            </>
          )}
        </>
      ) : (
        <>
          {usernameField(t('fields.username'))}
          {passwordField(t('fields.password'))}
          {mode === 'register' && !hiddenConfirm && confirmField(t('confirmPassword'))}
        </>
      )}
      {failure ? (
        <Note tone="err" style={{ margin: '8px 0' }}>
          <span role="alert" data-testid="auth-error">
            {failure.own ? t(`errors.${failure.code}`) : accountErrorText(i18n, failure.code, failure.developerMessage)}
          </span>
        </Note>
      ) : (
        notice && (
          <Note tone="ok" style={{ margin: '8px 0' }}>
            <span data-testid="auth-notice">{t(notice.key, notice.values)}</span>
          </Note>
        )
      )}
      <Button type="submit" variant="primary" disabled={busy} style={{ width: '100%', height: 30 }}>
        {busy ? t('busy') : t(`submit.${mode}`)}
      </Button>
      {mode === 'login' && method === 'email' && (
        <button
          type="button"
          disabled={busy || email === ''}
          onClick={forgot}
          style={{
            marginTop: 6,
            background: 'none',
            border: 'none',
            padding: 0,
            color: 'var(--accent)',
            font: 'inherit',
            fontSize: 11.5,
            cursor: 'pointer',
            opacity: busy || email === '' ? 0.4 : 1,
          }}
        >
          {t('forgotPassword')}
        </button>
      )}
    </form>
  );
}

export function AccountPanel() {
  const { t, i18n } = useTranslation('auth');
  const { session, isAuthenticated, replacedElsewhere, notKept, logout } = useSession();
  const signedIn = isAuthenticated && session.user !== null;
  const [merged, setMerged] = useState<MergedCounts | null>(null);
  const [signingOut, setSigningOut] = useState(false);
  const [logoutError, setLogoutError] = useState<string | null>(null);
  const mounted = useMounted();
  const signOut = async () => {
    setMerged(null);
    setLogoutError(null);
    setSigningOut(true);
    try {
      await logout();
    } catch (rejection) {
      const { code, developerMessage } = rejectionOf(rejection);
      if (mounted.current) setLogoutError(accountErrorText(i18n, code, developerMessage));
    } finally {
      if (mounted.current) setSigningOut(false);
    }
  };
  return (
    <section data-testid="account-panel">
      <h3 style={{ margin: '0 0 8px', fontSize: 11, fontWeight: 600, color: 'var(--ink-2)', letterSpacing: '0.04em' }}>
        {t('title')}
      </h3>
      {replacedElsewhere && <Note tone="warn">{t('replaced')}</Note>}
      {notKept !== null && (
        <Note tone="warn">
          <span data-testid="account-not-kept">{t('notKept', { reason: errorText(i18n, notKept) })}</span>
        </Note>
      )}
      {signedIn && session.user ? (
        <div data-testid="account-signed-in">
          <p style={{ margin: '0 0 2px', color: 'var(--ink-0)', fontWeight: 600 }}>{session.user.username}</p>
          <p style={{ margin: '0 0 10px', color: 'var(--ink-2)' }}>{session.user.email}</p>
          {merged && (
            <Note tone="ok" style={{ margin: '0 0 10px' }}>
              <span data-testid="auth-merged">
                {t('merged', {
                  profiles: t('mergedProfiles', { count: merged.profiles }),
                  basemaps: t('mergedBasemaps', { count: merged.basemaps }),
                })}
              </span>
            </Note>
          )}
          <Button variant="danger" disabled={signingOut} onClick={() => void signOut()}>
            {t('logout')}
          </Button>
          {logoutError && (
            <Note tone="err" style={{ margin: '8px 0 0' }}>
              <span role="alert">{logoutError}</span>
            </Note>
          )}
        </div>
      ) : (
        <>
          <Note>{t('anonymousHint')}</Note>
          <AccountForm onMerged={setMerged} />
        </>
      )}
    </section>
  );
}
