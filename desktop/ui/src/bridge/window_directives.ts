// What a page can do to its own browser window when the shell (or the page itself) asks for it.

let restore: { x: number; y: number; width: number; height: number } | null = null;

function resizeInner(width: number, height: number): void {
  const frameX = Math.max(0, window.outerWidth - window.innerWidth);
  const frameY = Math.max(0, window.outerHeight - window.innerHeight);
  window.resizeTo(Math.round(width + frameX), Math.round(height + frameY));
}

interface Placement {
  width: number;
  height: number;
  center: boolean;
}

const isPlacement = (value: unknown): value is Placement => {
  const v = value as Partial<Placement> | null;
  return (
    v !== null &&
    typeof v === 'object' &&
    Number.isFinite(v.width) &&
    Number.isFinite(v.height) &&
    typeof v.center === 'boolean' &&
    v.width! > 0 &&
    v.height! > 0
  );
};

/**
 * Gives a new window the inner size and place its opener asked for (the shell's answer to "placement"), within the
 * screen's free area: a browser that already runs ignores a later window's size on its command line.
 */
export function placeWindow(placement: unknown): void {
  if (!isPlacement(placement)) return;
  try {
    const { availWidth, availHeight } = window.screen;
    const { availLeft = 0, availTop = 0 } = window.screen as Screen & { availLeft?: number; availTop?: number };
    const frameX = Math.max(0, window.outerWidth - window.innerWidth);
    const frameY = Math.max(0, window.outerHeight - window.innerHeight);
    const width = Math.min(Math.round(placement.width + frameX), availWidth);
    const height = Math.min(Math.round(placement.height + frameY), availHeight);
    window.resizeTo(width, height);
    if (placement.center)
      window.moveTo(
        availLeft + Math.round((availWidth - width) / 2),
        availTop + Math.round((availHeight - height) / 2),
      );
  } catch {
    // A browser that refuses to move or resize this window leaves it as it is.
  }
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
