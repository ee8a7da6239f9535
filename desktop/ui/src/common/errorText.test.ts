// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { createI18n } from '../boot/i18n';
import { errorCode, errorText, scopedErrorText } from './errorText';
import { failureWords } from '../views/update/UpdateDialog';

describe('error code of a rejection', () => {
  it.each([
    ['device_busy', 'device_busy'],
    [{ code: 'network_error', status: 0, traceId: null }, 'network_error'],
    [{ code: 7 }, 'unknown'],
    [{ message: 'no code' }, 'unknown'],
    [null, 'unknown'],
    [new Error('boom'), 'unknown'],
  ])('%j has code %s', (rejection, code) => expect(errorCode(rejection)).toBe(code));

  it('takes the caller’s fallback code', () => expect(errorCode(undefined, 'upload_failed')).toBe('upload_failed'));
});

describe('error text', () => {
  const i18n = createI18n();

  it.each([
    ['device_busy', 'The device is in use by another process.'],
    [{ code: 'network_error' }, 'Cannot reach the server. Check your connection and try again.'],
    ['not_implemented', 'Something went wrong (not_implemented).'],
    [{ status: 500 }, 'Something went wrong (unknown).'],
    // A code is one member name: ":" is not a namespace, "." is not a path into a group.
    ['hid_stream_bind_failed: Address in use', 'Something went wrong (hid_stream_bind_failed: Address in use).'],
    ['common:device_busy', 'Something went wrong (common:device_busy).'],
    ['usb_busy.title', 'Something went wrong (usb_busy.title).'],
    ['usb_busy', 'Something went wrong (usb_busy).'],
    ['aoa.reenumerated', 'Something went wrong (aoa.reenumerated).'],
    ['__proto__', 'Something went wrong (__proto__).'],
    ['toString', 'Something went wrong (toString).'],
    ['<b>x</b>', 'Something went wrong (<b>x</b>).'],
  ])('%j shows %s', async (rejection, text) => {
    await i18n.changeLanguage('en');
    expect(errorText(i18n, rejection)).toBe(text);
  });

  it('follows the page language', async () => {
    await i18n.changeLanguage('zh-Hans');
    expect(errorText(i18n, 'device_busy')).toBe(i18n.getResource('zh-Hans', 'common', 'errors.device_busy'));
    expect(errorText(i18n, 'x.y')).toContain('x.y');
    expect(errorText(i18n, 'x.y')).not.toContain('Something');
  });
});

describe('error text of a view with texts of its own', () => {
  const i18n = createI18n();

  it.each([
    ['helper_timeout', {}, 'The driver helper did not respond in time.'],
    ['helper_timeout: 30 s', {}, 'Something went wrong (helper_timeout: 30 s).'],
    [{ code: 'not_elevated' }, {}, 'Administrator rights are required for this action.'],
    [{ status: 1 }, { otherwise: 'upload_failed' }, 'The upload failed. Please try again later.'],
    ['generic', {}, 'Something went wrong (generic).'],
  ])('%j in diagnostics with %j shows %s', async (rejection, options, text) => {
    await i18n.changeLanguage('en');
    expect(scopedErrorText(i18n, 'diagnostics', rejection, options)).toBe(text);
  });

  it('looks in the named group and falls back to the named text', async () => {
    await i18n.changeLanguage('en');
    const wizard = { group: 'wizard.errors', fallback: 'wizard.errors.generic' };
    expect(scopedErrorText(i18n, 'usb', 'uac_cancelled', wizard)).toBe(i18n.t('usb:wizard.errors.uac_cancelled'));
    expect(scopedErrorText(i18n, 'usb', 'odd.code', wizard)).toBe(
      i18n.t('usb:wizard.errors.generic', { code: 'odd.code' }),
    );
  });
});

// Every code the update's download and launch, and the cloud under every command, can answer is said in words in
// both languages: never the generic text with the raw code in it.
describe('words for every code a command answers', () => {
  const updateCodes = [
    'update_download_failed',
    'update_size_mismatch',
    'update_md5_mismatch',
    'update_write_failed',
    'launch_failed',
    'uac_cancelled',
    'thread_spawn_failed',
  ];
  // The cloud client's shared codes, and the one the cloud answers for a token it revoked.
  const cloudCodes = [
    'network_error',
    'invalid_response',
    'not_authenticated',
    'permission_denied',
    'not_found',
    'version_conflict',
    'rate_limited',
    'bad_request',
    'server_error',
    'missing_signing_secret',
    'invalid_token',
  ];
  const i18n = createI18n();

  it.each(['en', 'zh-Hans'].flatMap((language) => [...updateCodes, ...cloudCodes].map((code) => [language, code])))(
    '%s: %s',
    async (language, code) => {
      await i18n.changeLanguage(language);
      await i18n.loadNamespaces(['common', 'update']);
      const words = failureWords(i18n, code);
      expect(words).not.toContain(code);
      expect(words).not.toBe(i18n.t('errors.unknown', { ns: 'common', code }));
    },
  );
});
