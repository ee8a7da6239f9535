// A main page opened with ?run=<profile id> opens that profile in the editor and runs it as soon as it can: the way
// in for a launcher or a test that wants a mapping running without going through the library.

const profileIdForm = /^[A-Za-z0-9._-]{1,128}$/;

/** The profile id asked for by the page's query, or null; anything but a plain id is ignored. */
export function runRequestOf(search: string): string | null {
  const id = new URLSearchParams(search).get('run');
  return id !== null && profileIdForm.test(id) ? id : null;
}
