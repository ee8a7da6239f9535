import { describe, expect, it } from 'vitest';
import { Bridge, type SocketLike } from './bridge';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  protocol?: string;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  send(data: string) {
    this.sent.push(data);
  }
  close() {}
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  deliver(message: unknown) {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
}

function makeBridge(prepare: (socket: FakeSocket) => void = () => {}) {
  const sockets: FakeSocket[] = [];
  const offered: string[][] = [];
  const directives: Record<string, unknown>[] = [];
  const bridge = new Bridge({
    url: 'ws://127.0.0.1:1/ipc?label=main',
    label: 'main',
    token: 'secret-token',
    connect: (_url, protocols) => {
      const s = new FakeSocket();
      prepare(s);
      sockets.push(s);
      offered.push(protocols);
      return s;
    },
    onDirective: (d) => directives.push(d),
  });
  return { bridge, sockets, offered, directives };
}

describe('Bridge', () => {
  it('takes over a socket that opened before it: token first, then the requests, without waiting', async () => {
    const { bridge, sockets } = makeBridge((s) => (s.readyState = 1));
    const version = bridge.invoke('app_version');
    expect(sockets[0].sent).toEqual(['secret-token', '{"id":1,"cmd":"app_version","args":{}}']);
    sockets[0].deliver({ id: 1, ok: true, result: '1.0' });
    await expect(version).resolves.toBe('1.0');
  });

  it('proves the token in the upgrade request and sends it no more once the shell answered "tovix"', async () => {
    const { bridge, sockets, offered } = makeBridge((s) => {
      s.readyState = 1;
      s.protocol = 'tovix';
    });
    void bridge.invoke('app_version');
    expect(offered[0]).toEqual(['tovix', 'tovix-token.secret-token']);
    expect(sockets[0].sent).toEqual(['{"id":1,"cmd":"app_version","args":{}}']);
  });

  it('takes over a socket that already ended as a disconnected bridge', async () => {
    let disconnected = 0;
    const socket = new FakeSocket();
    socket.readyState = 3;
    const bridge = new Bridge({
      url: 'ws://127.0.0.1:1/ipc?label=main',
      label: 'main',
      token: 'secret-token',
      connect: () => socket,
      onDisconnected: () => disconnected++,
    });
    await expect(bridge.invoke('app_version')).rejects.toBe('bridge_disconnected');
    expect(disconnected).toBe(1);
    expect(socket.sent).toEqual([]);
  });

  it('queues requests until the socket opens, then sends the token first and the requests in order', async () => {
    const { bridge, sockets } = makeBridge();
    const first = bridge.invoke('echo', { a: 1, skip: undefined });
    const second = bridge.windowOp('show');
    expect(sockets).toHaveLength(1);
    expect(sockets[0].sent).toEqual([]);
    sockets[0].open();
    expect(sockets[0].sent).toEqual([
      'secret-token',
      '{"id":1,"cmd":"echo","args":{"a":1}}',
      '{"id":2,"window":"show","args":{}}',
    ]);
    sockets[0].deliver('{"id":2,"ok":true,"result":null}');
    sockets[0].deliver({ id: 1, ok: true, result: { b: 2 } });
    await expect(first).resolves.toEqual({ b: 2 });
    await expect(second).resolves.toBeNull();
  });

  it('rejects with the error value as sent, and ignores replies nobody waits for', async () => {
    const { bridge, sockets } = makeBridge();
    bridge.start();
    sockets[0].open();
    const call = bridge.invoke('profile_get', {});
    sockets[0].deliver({ id: 99, ok: true, result: 'stray' });
    sockets[0].deliver('not json');
    sockets[0].deliver({ id: 1, ok: false, error: { code: 'not_found', status: 404 } });
    await expect(call).rejects.toEqual({ code: 'not_found', status: 404 });
  });

  it('hands event payloads to listeners until they unlisten, and window directives to the page', () => {
    const { bridge, sockets, directives } = makeBridge();
    bridge.start();
    sockets[0].open();
    const seen: unknown[] = [];
    const stop = bridge.listen('tovix://device', (p) => seen.push(p));
    bridge.listen('tovix://other', () => {
      throw new Error('a failing listener does not stop the others');
    });
    sockets[0].deliver({ event: 'tovix://device', payload: { n: 1 } });
    sockets[0].deliver({ event: 'tovix://other', payload: 0 });
    stop();
    sockets[0].deliver({ event: 'tovix://device', payload: { n: 2 } });
    sockets[0].deliver({ window: 'setSize', width: 10, height: 20 });
    expect(seen).toEqual([{ n: 1 }]);
    expect(directives).toEqual([{ window: 'setSize', width: 10, height: 20 }]);
  });

  it('never leaves a caller waiting once the socket is gone', async () => {
    const { bridge, sockets } = makeBridge();
    const pending = bridge.invoke('slow', {});
    sockets[0].open();
    sockets[0].drop();
    await expect(pending).rejects.toBe('bridge_disconnected');
    await expect(bridge.emitTo('other', 'tovix://x', 1)).rejects.toBe('bridge_disconnected');
  });
});
