// The user's cloud session: the bootstrap configuration, the current identity, and the account operations.

import { createContext, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as api from '../api/commands';
import { onSession } from '../api/events';
import { timedStep } from '../boot/trace';
import { useNativeLanguage } from './useNativeLanguage';
import { useListener, useMounted } from './useListener';
import { logFailure } from '../common/failures';
import { useProvided } from './useProvided';

export interface SessionInfo {
  identityType: 'none' | 'anonymous' | 'user';
  subjectId: string | null;
  user: { id: string; username: string; email: string } | null;
  expiresAt: string | null;
  mergeStatus: { status: string; mergedProfiles: number; mergedBasemaps: number; mergedMobileTokens: number } | null;
}

export const signedOut: SessionInfo = {
  identityType: 'none',
  subjectId: null,
  user: null,
  expiresAt: null,
  mergeStatus: null,
};

export type Bootstrap = { api?: { latestClientVersion?: string }; config?: Record<string, unknown> } & Record<
  string,
  unknown
>;

export interface SessionValue {
  status: 'loading' | 'ready' | 'error';
  // The rejection that put the status to "error", for the frame to show.
  error: unknown;
  session: SessionInfo;
  bootstrap: Bootstrap | null;
  replacedElsewhere: boolean;
  // The store's error code while a credential the cloud issued is held for this run only (the sign-in would not
  // survive a restart), else null.
  notKept: string | null;
  isAuthenticated: boolean;
  refresh: () => Promise<SessionInfo>;
  sendEmailCode: (email: string, purpose: 'login' | 'register') => Promise<unknown>;
  loginEmail: (email: string, code: string) => Promise<SessionInfo>;
  loginUsername: (username: string, password: string) => Promise<SessionInfo>;
  registerEmail: (email: string, code: string, username?: string, password?: string) => Promise<SessionInfo>;
  registerUsername: (username: string, password: string) => Promise<SessionInfo>;
  requestPasswordReset: (email: string) => Promise<unknown>;
  logout: () => Promise<SessionInfo>;
}

const SessionContext = createContext<SessionValue | null>(null);

export function SessionProvider({ children }: { children: ReactNode }) {
  const language = useNativeLanguage();
  const mounted = useMounted();
  // One sign-out at a time: a second press while the first is on its way waits for it instead of sending another,
  // which the cloud would refuse once the first had ended the session.
  const loggingOut = useRef<Promise<SessionInfo> | null>(null);
  const [status, setStatus] = useState<SessionValue['status']>('loading');
  const [error, setError] = useState<unknown>(null);
  const [session, setSession] = useState<SessionInfo>(signedOut);
  const [bootstrap, setBootstrap] = useState<Bootstrap | null>(null);
  const [replacedElsewhere, setReplacedElsewhere] = useState(false);
  const [notKept, setNotKept] = useState<string | null>(null);

  useEffect(() => {
    void (async () => {
      try {
        const answer = await timedStep('session:bootstrap', () => api.sessionBootstrap(language.current));
        if (mounted.current) setBootstrap(answer as Bootstrap);
      } catch {
        // Without a bootstrap the page runs on its built-in defaults.
      }
      try {
        const answer = await timedStep('session:ensure', () => api.sessionEnsure(language.current));
        if (!mounted.current) return;
        setSession(answer as SessionInfo);
        setStatus('ready');
      } catch (err) {
        if (!mounted.current) return;
        setError(err);
        setStatus('error');
      }
    })();
  }, [language, mounted]);

  const refresh = useCallback(async () => {
    const answer = (await api.sessionEnsure(language.current)) as SessionInfo;
    if (mounted.current) {
      setSession(answer);
      if (answer?.identityType === 'user') setReplacedElsewhere(false);
    }
    return answer;
  }, [language, mounted]);

  useListener(onSession, (payload) => {
    const notice = payload as { type?: unknown; code?: unknown } | null;
    if (notice?.type === 'credentialsNotKept') {
      setNotKept(typeof notice.code === 'string' ? notice.code : 'unknown');
      return;
    }
    if (notice?.type === 'credentialsKept') {
      setNotKept(null);
      return;
    }
    if (notice?.type !== 'desktopSessionReplaced') return;
    setSession(signedOut);
    setReplacedElsewhere(true);
    refresh().catch(logFailure('[session] reading the session after it was replaced'));
  });

  const value = useMemo<SessionValue>(() => {
    const signIn = async (request: Promise<unknown>) => {
      const answer = (await request) as SessionInfo;
      if (mounted.current) {
        setSession(answer);
        setReplacedElsewhere(false);
      }
      return answer;
    };
    return {
      status,
      error,
      session,
      bootstrap,
      replacedElsewhere,
      notKept,
      isAuthenticated: session.identityType === 'user',
      refresh,
      sendEmailCode: (email, purpose) => api.authSendEmailCode(email, purpose, language.current),
      loginEmail: (email, code) => signIn(api.authLoginEmail(email, code, language.current)),
      loginUsername: (username, password) => signIn(api.authLoginUsername(username, password, language.current)),
      registerEmail: (email, code, username, password) =>
        signIn(api.authRegisterEmail(email, code, language.current, username, password)),
      registerUsername: (username, password) => signIn(api.authRegisterUsername(username, password, language.current)),
      requestPasswordReset: (email) => api.authPasswordResetRequest(email, language.current),
      logout: () =>
        (loggingOut.current ??= signIn(api.authLogout(language.current)).finally(() => {
          loggingOut.current = null;
        })),
    };
  }, [status, error, session, bootstrap, replacedElsewhere, notKept, refresh, language, mounted]);

  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): SessionValue {
  return useProvided(SessionContext, 'useSession must be used within a SessionProvider');
}
