// A main page whose address carries run=<profile id> (in its query when it loads, or added to its fragment later,
// which does not reload it) opens that profile in the editor and runs it as soon as it can: the way in for a
// launcher or a test that wants a mapping running without going through the library.

const profileIdForm = /^[A-Za-z0-9._-]{1,128}$/;

const fromParams = (params: string) => new URLSearchParams(params).get('run');

/** The profile id asked for by the page's query or fragment, or null; anything but a plain id is ignored. */
export function runRequestOf(search: string, hash = ''): string | null {
  const id = fromParams(hash.replace(/^#/, '')) ?? fromParams(search);
  return id !== null && profileIdForm.test(id) ? id : null;
}
