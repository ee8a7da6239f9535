// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { createI18n } from '../../boot/i18n';
import { accountErrorText, mergedCounts, registrationRule, rejectionOf, type RegistrationInput } from './accountRules';

const byUsername = (
  username: string,
  password = 'secret123',
  confirm = password,
  showPassword = false,
): RegistrationInput => ({
  method: 'username',
  username,
  password,
  confirm,
  showPassword,
});

describe('registration rules', () => {
  it.each<[string, RegistrationInput, string | null]>([
    ['a short username', byUsername('abc12'), 'username_too_short'],
    ['a username of digits', byUsername('123456'), 'username_missing_letter'],
    ['a hyphen', byUsername('abc-123'), 'username_invalid_characters'],
    ['spaces inside', byUsername('abc 1234'), 'username_invalid_characters'],
    ['a username trimmed for the rule', byUsername('  gamer_1  '), null],
    ['seven characters', byUsername('gamer_1', 'abc1234'), 'password_too_short'],
    ['eight digits', byUsername('gamer_1', '12345678'), 'password_entirely_numeric'],
    ['another confirmation', byUsername('gamer_1', 'secret123', 'secret124'), 'passwordMismatch'],
    ['a shown password skips the confirmation', byUsername('gamer_1', 'secret123', '', true), null],
    ['by username with nothing typed', byUsername('', ''), 'username_too_short'],
    [
      'by e-mail with username and password left empty',
      { method: 'email', username: '', password: '', confirm: '', showPassword: false },
      null,
    ],
    [
      'by e-mail with a bad optional username',
      { method: 'email', username: 'ab', password: '', confirm: '', showPassword: false },
      'username_too_short',
    ],
    [
      'by e-mail with only a short password',
      { method: 'email', username: '', password: 'short', confirm: 'short', showPassword: false },
      'password_too_short',
    ],
    [
      'by e-mail with a mismatched password',
      { method: 'email', username: '', password: 'longenough', confirm: '', showPassword: false },
      'passwordMismatch',
    ],
  ])('%s', (_, input, rule) => {
    expect(registrationRule(input)).toBe(rule);
  });
});

describe('account error texts', () => {
  const i18n = createI18n();
  it.each<[unknown, string]>([
    [{ code: 'password_too_common', developerMessage: 'weak' }, 'That password is too common. Please choose another.'],
    [{ code: 'network_error' }, 'Cannot reach the server. Check your connection and try again.'],
    [{ code: 'e2e_unheard_of', developerMessage: 'Mailbox quota exceeded' }, 'Mailbox quota exceeded'],
    [{ code: 'e2e_unheard_of', developerMessage: '' }, 'Something went wrong (e2e_unheard_of).'],
    [{ code: 'toString', developerMessage: null }, 'Something went wrong (toString).'],
    ['plain text', 'Something went wrong (unknown).'],
  ])('%j shows %s', async (rejection, text) => {
    await i18n.changeLanguage('en');
    const { code, developerMessage } = rejectionOf(rejection);
    expect(accountErrorText(i18n, code, developerMessage)).toBe(text);
  });

  // What the credential store answers comes with the system's own English (libsecret's, the file system's) as its
  // developer message; the person reads our words, in their language, which say what to do.
  it.each([
    ['credential_store_locked', /Unlock it/, /解锁/],
    ['credential_store_slow', /Unlock it if it asks/, /解锁/],
    ['credential_store_failed', /unlocked, then try again/, /已解锁/],
    ['credential_store_unavailable', /Start your desktop's keyring/, /启动桌面的密钥环/],
    ['credential_file_unwritable', /Free some space or make the folder writable/, /释放空间/],
    ['credential_file_unreadable', /repair or remove it/, /修复或删除/],
    ['store_lock_failed', /home folder is writable/, /主文件夹可写/],
    ['thread_refused', /Close some programs/, /关闭一些程序/],
  ])('the store code %s is told in our words in both languages', async (code, english, chinese) => {
    const raw = 'Cannot create an item in a locked collection';
    for (const [language, words] of [
      ['en', english],
      ['zh-Hans', chinese],
    ] as const) {
      await i18n.changeLanguage(language);
      const text = accountErrorText(i18n, code, raw);
      expect(text).toMatch(words);
      expect(text).not.toContain(raw);
    }
    await i18n.changeLanguage('en');
  });

  it.each<[unknown, { profiles: number; basemaps: number } | null]>([
    [{ mergeStatus: { status: 'merged', mergedProfiles: 2, mergedBasemaps: 0 } }, { profiles: 2, basemaps: 0 }],
    [{ mergeStatus: { status: 'merged', mergedProfiles: 0, mergedBasemaps: 3 } }, { profiles: 0, basemaps: 3 }],
    [{ mergeStatus: { status: 'none', mergedProfiles: 0, mergedBasemaps: 0 } }, null],
    [{ mergeStatus: null }, null],
    [null, null],
  ])('merge status %j tells %j', (answer, counts) => {
    expect(mergedCounts(answer)).toEqual(counts);
  });
});
