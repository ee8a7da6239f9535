// What a page can do to its own browser window when the shell (or the page itself) asks for it.

let restore: { x: number; y: number; width: number; height: number } | null = null;

function resizeInner(width: number, height: number): void {
  const frameX = Math.max(0, window.outerWidth - window.innerWidth);
  const frameY = Math.max(0, window.outerHeight - window.innerHeight);
  window.resizeTo(Math.round(width + frameX), Math.round(height + frameY));
}

export function windowMetrics(): { innerWidth: number; innerHeight: number; scale: number } {
  return { innerWidth: window.innerWidth, innerHeight: window.innerHeight, scale: window.devicePixelRatio || 1 };
}

export function applyDirective(directive: Record<string, unknown>): void {
  try {
    switch (directive.window) {
      case 'setSize':
        if (typeof directive.width === 'number' && typeof directive.height === 'number')
          resizeInner(directive.width, directive.height);
        break;
      case 'setTitle':
        if (typeof directive.title === 'string') document.title = directive.title;
        break;
      case 'focus':
        window.focus();
        break;
      case 'close':
        window.close();
        break;
      case 'maximize':
        restore = { x: window.screenX, y: window.screenY, width: window.outerWidth, height: window.outerHeight };
        window.moveTo(0, 0);
        window.resizeTo(window.screen.availWidth, window.screen.availHeight);
        break;
      case 'unmaximize':
        if (restore) {
          window.moveTo(restore.x, restore.y);
          window.resizeTo(restore.width, restore.height);
          restore = null;
        }
        break;
    }
  } catch {
    // A browser that refuses to move or resize this window leaves it as it is.
  }
}
