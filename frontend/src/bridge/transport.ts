// One WebSocket to the backend carries calls, results and events both ways.

export type Listener = (...data: unknown[]) => void;

/** The subset of the browser's WebSocket that the client uses (tests pass a fake). */
export interface SocketLike {
  readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
}

export type SocketFactory = (url: string) => SocketLike;

const OPEN = 1;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: Error) => void;
}

interface IncomingMessage {
  type?: string;
  id?: number;
  result?: unknown;
  error?: unknown;
  name?: string;
  data?: unknown;
}

export const CONNECTION_LOST = "connection to the backend was lost";
/** The error of calls whose answer can no longer come because the program has ended. */
export const PROGRAM_STOPPED = "Ombrel Vexlor has stopped";

/** The WebSocket close code ("going away") with which the backend ends the bridge on purpose. */
export const GOING_AWAY = 1001;

/** Connected; lost and reconnecting; or closed by the program, which has ended (no reconnecting). */
export type ConnectionState = "connected" | "lost" | "stopped";

export interface BridgeOptions {
  /** Full WebSocket URL, token included; null when the page runs without a backend. */
  url: string | null;
  socketFactory?: SocketFactory;
  /** Delays between reconnect attempts, in milliseconds; the last one repeats. */
  retryDelays?: number[];
}

/** Shown for a call that cannot reach the backend. */
export const NO_BACKEND = "Ombrel Vexlor is not connected to its backend.";
/** Shown for a call of an operation the backend does not offer. */
export const NOT_AVAILABLE = "This feature is not available yet.";

/** The backend's error text, except where it names an operation of the bridge itself. */
export function userText(error: string): string {
  return /^(unknown operation \S+|operation \S+ is not in the bridge contract)$/.test(error) ? NOT_AVAILABLE : error;
}

export class BridgeClient {
  private socket: SocketLike | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Set<Listener>>();
  private outbox: string[] = [];
  private wantReady = false;
  private attempt = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  private stopped = false;
  private readonly url: string | null;
  private readonly factory: SocketFactory;
  private readonly retryDelays: number[];
  private readonly stateListeners = new Set<(state: ConnectionState) => void>();

  constructor(options: BridgeOptions) {
    this.url = options.url;
    this.factory = options.socketFactory ?? ((u) => new WebSocket(u) as unknown as SocketLike);
    this.retryDelays = options.retryDelays ?? [250, 500, 1000, 2000, 5000];
    this.connect();
  }

  get connected(): boolean {
    return this.socket !== null && this.socket.readyState === OPEN;
  }

  /** Calls a bound operation; resolves with its result or rejects with the backend's error text. */
  call<T = unknown>(method: string, args: unknown[] = []): Promise<T> {
    if (this.url === null) {
      return Promise.reject(new Error(NO_BACKEND));
    }
    if (this.stopped) {
      return Promise.reject(new Error(PROGRAM_STOPPED));
    }
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.send({ type: "call", id, method, args: args.map(toWire) });
    });
  }

  /** Emits an event to the backend and to this page's own listeners of that name. */
  emit(name: string, ...data: unknown[]): void {
    this.send({ type: "emit", name, data: data.map(toWire) });
    this.dispatch(name, data);
  }

  /** Listens to an event without a count limit; returns the cancel function. */
  on(name: string, listener: Listener): () => void {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    // A wrapper gives each registration its own identity, so registering the
    // same function twice and cancelling once leaves the other in place.
    const entry: Listener = (...data) => listener(...data);
    set.add(entry);
    return () => {
      const current = this.listeners.get(name);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) this.listeners.delete(name);
    };
  }

  listenerCount(name: string): number {
    return this.listeners.get(name)?.size ?? 0;
  }

  /** Tells the backend that the page's listeners are in place; repeated after every reconnect. */
  ready(): void {
    if (this.wantReady) return;
    this.wantReady = true;
    if (this.connected) this.rawSend({ type: "ready" });
  }

  /** Sends a message of another kind (log lines, quit requests, host answers). */
  send(message: object): void {
    const text = JSON.stringify(message);
    if (this.connected) {
      this.socket!.send(text);
    } else if (this.url !== null && !this.stopped) {
      this.outbox.push(text);
    }
  }

  onConnectionChange(listener: (state: ConnectionState) => void): () => void {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  }

  /** Closes the socket for good (tests). */
  close(): void {
    this.closed = true;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.socket?.close();
    this.socket = null;
  }

  /** Delivers an event to the page's listeners as if it came from the backend. */
  dispatch(name: string, data: unknown[]): void {
    const set = this.listeners.get(name);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        listener(...data);
      } catch (err) {
        console.error(`listener of ${name} failed`, err);
      }
    }
  }

  private rawSend(message: object): void {
    this.socket?.send(JSON.stringify(message));
  }

  private connect(): void {
    if (this.url === null || this.closed) return;
    let socket: SocketLike;
    try {
      socket = this.factory(this.url);
    } catch (err) {
      console.error("bridge connection failed", err);
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.attempt = 0;
      const queued = this.outbox;
      this.outbox = [];
      for (const text of queued) socket.send(text);
      if (this.wantReady) socket.send(JSON.stringify({ type: "ready" }));
      this.notify("connected");
    };
    socket.onmessage = (ev) => this.receive(ev.data);
    socket.onerror = () => {
      /* followed by close */
    };
    socket.onclose = (ev) => {
      if (this.socket !== socket) return;
      this.socket = null;
      // The program closes with "going away" when it ends: there is nothing to reconnect to.
      const stopped = (ev as { code?: unknown } | null)?.code === GOING_AWAY;
      // Results of calls sent on this connection can no longer arrive.
      const lost = [...this.pending.values()];
      this.pending.clear();
      for (const p of lost) p.reject(new Error(stopped ? PROGRAM_STOPPED : CONNECTION_LOST));
      if (stopped) {
        this.stopped = this.closed = true;
        this.outbox = [];
        this.notify("stopped");
        return;
      }
      this.notify("lost");
      this.scheduleReconnect();
    };
  }

  private notify(state: ConnectionState): void {
    for (const l of this.stateListeners) l(state);
  }

  private scheduleReconnect(): void {
    if (this.closed) return;
    const delays = this.retryDelays;
    const delay = delays[Math.min(this.attempt, delays.length - 1)] ?? 1000;
    this.attempt++;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.connect();
    }, delay);
  }

  private receive(raw: unknown): void {
    let msg: IncomingMessage;
    try {
      msg = JSON.parse(String(raw)) as IncomingMessage;
    } catch {
      console.error("bridge: unreadable message");
      return;
    }
    if (msg.type === "result" && typeof msg.id === "number") {
      const p = this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      if (msg.error !== undefined && msg.error !== null) {
        p.reject(new Error(userText(String(msg.error))));
      } else {
        p.resolve(msg.result ?? null);
      }
    } else if (msg.type === "event" && typeof msg.name === "string") {
      const data = Array.isArray(msg.data) ? msg.data : msg.data === undefined || msg.data === null ? [] : [msg.data];
      this.dispatch(msg.name, data);
    }
  }
}

/** Record instances travel as their plain JSON form. */
function toWire(value: unknown): unknown {
  return value === undefined ? null : value;
}

/** The token handed to the page in the URL fragment "#token=...". */
export function tokenFromLocation(loc: Pick<Location, "hash">): string | null {
  const hash = loc.hash.startsWith("#") ? loc.hash.slice(1) : loc.hash;
  // Split by hand: URLSearchParams would turn "+" into a blank.
  for (const part of hash.split("&")) {
    const eq = part.indexOf("=");
    if (eq < 0 || part.slice(0, eq) !== "token") continue;
    let token: string;
    try {
      token = decodeURIComponent(part.slice(eq + 1));
    } catch {
      return null;
    }
    return token.length > 0 ? token : null;
  }
  return null;
}

export function bridgeUrl(loc: Pick<Location, "hash" | "host" | "protocol">): string | null {
  const token = tokenFromLocation(loc);
  if (token === null) return null;
  const scheme = loc.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${loc.host}/bridge?token=${encodeURIComponent(token)}`;
}

let current: BridgeClient | null = null;

/** The page's one bridge, created on first use from the page's address. */
export function getBridge(): BridgeClient {
  if (current === null) {
    const url = typeof window === "undefined" ? null : bridgeUrl(window.location);
    current = new BridgeClient({ url });
  }
  return current;
}

/** Replaces the page's bridge (tests). */
export function setBridge(client: BridgeClient | null): void {
  current?.close();
  current = client;
}
