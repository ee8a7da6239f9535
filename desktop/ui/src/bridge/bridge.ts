// The page's one connection to the native side: a WebSocket to the shell that proves the launch token in its
// upgrade request (the subprotocols "tovix" and "tovix-token." + token; the shell answers "tovix"), then carries
// commands, window operations and page-to-page events out, and replies, events and window directives in.

export type UnlistenFn = () => void;
export type EventHandler = (payload: unknown) => void;

/** What a reply carries when the native side rejects: the error value exactly as the handler gave it. */
export type BridgeError = unknown;

export interface SocketLike {
  readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  send(data: string): void;
  close(): void;
  /** The subprotocol the shell answered with: "tovix" once the upgrade request proved the token. */
  protocol?: string;
}

export interface BridgeOptions {
  url: string;
  label: string;
  token: string;
  /** Makes the socket offering `protocols`; the browser's WebSocket by default. */
  connect?: (url: string, protocols: string[]) => SocketLike;
  /** Acts on what the shell asks of the window (setSize, focus, setTitle, close). */
  onDirective?: (directive: Record<string, unknown>) => void;
  /** The socket closed; every waiting call has been rejected. */
  onDisconnected?: () => void;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: BridgeError) => void;
}

const OPEN = 1;
const CLOSED = 3;

/** The protocol the shell's answer names when the upgrade request carried the token. */
export const pageProtocol = 'tovix';

/** The subprotocols a page's socket offers: its own, and the one that carries the token. */
export function pageProtocols(token: string): string[] {
  return [pageProtocol, `tovix-token.${token}`];
}

export class Bridge {
  readonly label: string;
  private readonly options: BridgeOptions;
  private socket: SocketLike | null = null;
  private open = false;
  private closed = false;
  private nextId = 1;
  private readonly queue: string[] = [];
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Set<EventHandler>>();

  constructor(options: BridgeOptions) {
    this.options = options;
    this.label = options.label;
  }

  /** Calls a native command; resolves with its result, rejects with its error value. */
  invoke<T = unknown>(cmd: string, args: unknown = {}): Promise<T> {
    return this.request({ cmd, args: args ?? {} }) as Promise<T>;
  }

  /** Calls a window operation of this page's window. */
  windowOp<T = unknown>(op: string, args: unknown = {}): Promise<T> {
    return this.request({ window: op, args }) as Promise<T>;
  }

  /** Sends an event to the page of another window. */
  emitTo(label: string, event: string, payload: unknown = null): Promise<void> {
    return this.request({ emitTo: label, event, payload: payload === undefined ? null : payload }) as Promise<void>;
  }

  /** Calls `handler` with the payload of every `event` until the returned function is called. */
  listen(event: string, handler: EventHandler): UnlistenFn {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  /** Tells the shell without waiting for an answer (window metrics). */
  notify(message: Record<string, unknown>): void {
    this.post(JSON.stringify(message));
  }

  private request(body: Record<string, unknown>): Promise<unknown> {
    if (this.closed) return Promise.reject('bridge_disconnected');
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.post(JSON.stringify({ id, ...body }));
      } catch (err) {
        this.pending.delete(id);
        reject(String(err));
      }
    });
  }

  private post(text: string): void {
    this.ensureSocket();
    if (this.closed) return;
    if (this.open && this.socket && this.socket.readyState === OPEN) {
      this.socket.send(text);
    } else {
      this.queue.push(text);
    }
  }

  private ensureSocket(): void {
    if (this.socket || this.closed) return;
    const connect =
      this.options.connect ??
      ((url: string, protocols: string[]) => new WebSocket(url, protocols) as unknown as SocketLike);
    const socket = connect(this.options.url, pageProtocols(this.options.token));
    this.socket = socket;
    const opened = () => {
      // A socket the shell took without the proof (a shell of the older form) is shown the token first.
      if (socket.protocol !== pageProtocol) socket.send(this.options.token);
      this.open = true;
      for (const text of this.queue.splice(0)) socket.send(text);
    };
    const ended = () => {
      this.open = false;
      this.closed = true;
      this.queue.length = 0;
      for (const waiter of this.pending.values()) waiter.reject('bridge_disconnected');
      this.pending.clear();
      this.options.onDisconnected?.();
    };
    socket.onopen = opened;
    socket.onmessage = (ev) => {
      if (typeof ev.data === 'string') this.receive(ev.data);
    };
    socket.onclose = ended;
    // A socket opened ahead of the bridge (by the page document) may have opened, or ended, already.
    if (socket.readyState === OPEN) opened();
    else if (socket.readyState === CLOSED) ended();
  }

  /** Opens the socket now rather than at the first request. */
  start(): void {
    this.ensureSocket();
  }

  private receive(text: string): void {
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof message.id === 'number' && 'ok' in message) {
      const waiter = this.pending.get(message.id);
      if (!waiter) return;
      this.pending.delete(message.id);
      if (message.ok === true) waiter.resolve(message.result);
      else waiter.reject(message.error);
      return;
    }
    if (typeof message.event === 'string') {
      const set = this.listeners.get(message.event);
      if (!set) return;
      for (const handler of [...set]) {
        try {
          handler(message.payload);
        } catch (err) {
          console.error('[bridge] listener failed', message.event, err);
        }
      }
      return;
    }
    if (typeof message.window === 'string') this.options.onDirective?.(message);
  }
}
