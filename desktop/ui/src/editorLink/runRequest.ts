// A main page whose address carries run=<profile id> (in its query when it loads, or added to its fragment later,
// which does not reload it) opens that profile in the editor and runs it as soon as it can: the way in for a test
// that wants a mapping running without going through the library. It is a test hook: honoured only once the test
// has switched the page's hooks on (`window.tovixTestHooks = true`), so an address never starts a mapping for a user.

const profileIdForm = /^[A-Za-z0-9._-]{1,128}$/;

const fromParams = (params: string) => new URLSearchParams(params).get('run');

/** Whether a test has switched the page's test hooks on. */
export const testHooksOn = (win: object): boolean => (win as { tovixTestHooks?: unknown }).tovixTestHooks === true;

/** The profile id asked for by the page's query or fragment, or null; anything but a plain id is ignored, and so is
 *  everything while the test hooks are off. */
export function runRequestOf(search: string, hash: string, hooksOn: boolean): string | null {
  if (!hooksOn) return null;
  const id = fromParams(hash.replace(/^#/, '')) ?? fromParams(search);
  return id !== null && profileIdForm.test(id) ? id : null;
}
