import { act } from "@testing-library/react";
import { BridgeClient, setBridge } from "../bridge/transport";

/** A test's stand-in for one operation; it declares the argument types it expects. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- handlers name their own argument types
export type Handler = (...args: any[]) => unknown;

/** A value as it arrives after a trip over the bridge: a fresh copy of its JSON form. */
function wire(value: unknown): unknown {
  return value === undefined ? null : (JSON.parse(JSON.stringify(value)) as unknown);
}

/** A bridge without a socket: calls go to handlers, events are fired by the test; answers travel as JSON. */
export class FakeBridge extends BridgeClient {
  calls: { method: string; args: unknown[] }[] = [];
  emitted: { name: string; data: unknown[] }[] = [];
  handlers: Record<string, Handler> = {};

  constructor(handlers: Record<string, Handler> = {}) {
    super({ url: null });
    this.handlers = handlers;
  }

  override call<T = unknown>(method: string, args: unknown[] = []): Promise<T> {
    this.calls.push({ method, args });
    const h = this.handlers[method];
    if (!h) return Promise.resolve(null as T);
    try {
      return Promise.resolve(h(...args)).then((result) => wire(result) as T);
    } catch (err) {
      return Promise.reject(err instanceof Error ? err : new Error(String(err)));
    }
  }

  override emit(name: string, ...data: unknown[]): void {
    this.emitted.push({ name, data });
    super.emit(name, ...data);
  }

  /** Delivers a backend event inside act(). */
  fire(name: string, ...data: unknown[]): void {
    act(() => {
      this.dispatch(name, data);
    });
  }

  callsOf(method: string): unknown[][] {
    return this.calls.filter((c) => c.method === method).map((c) => c.args);
  }
}

export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const b = new FakeBridge(handlers);
  setBridge(b);
  return b;
}
