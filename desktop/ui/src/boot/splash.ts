// The boot splash painted by index.html before any script runs; faded out once per page load.

let removed = false;

export function removeSplash(doc: Document = document, delayMs = 360): void {
  if (removed) return;
  removed = true;
  const splash = doc.getElementById('tovix-splash');
  if (!splash) return;
  splash.classList.add('tovix-splash-hide');
  setTimeout(() => splash.remove(), delayMs);
}
