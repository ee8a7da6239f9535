// A failure that no one waits for still goes into the page's console, where DevTools and the browser tests read it.

export const logFailure =
  (what: string) =>
  (error: unknown): void => {
    console.warn(`${what} failed`, error);
  };
