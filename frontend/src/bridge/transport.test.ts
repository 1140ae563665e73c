import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BridgeClient,
  CONNECTION_LOST,
  PROGRAM_STOPPED,
  bridgeUrl,
  tokenFromLocation,
  type ConnectionState,
} from "./transport";
import { FakeSocket } from "../test/fakeSocket";

function makeClient() {
  FakeSocket.instances = [];
  const client = new BridgeClient({
    url: "ws://127.0.0.1:9/bridge?token=t",
    socketFactory: (u) => new FakeSocket(u),
    retryDelays: [10, 20],
  });
  return { client, socket: () => FakeSocket.instances[FakeSocket.instances.length - 1] };
}

describe("bridge client", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends calls made before the socket opens once it opens, and resolves results by id", async () => {
    const { client, socket } = makeClient();
    const first = client.call("GetVersion");
    const second = client.call("LoadProjectFile", ["/p/a.tulx", undefined]);
    expect(socket().sent).toEqual([]);
    socket().open();
    expect(socket().sent).toEqual([
      { type: "call", id: 1, method: "GetVersion", args: [] },
      { type: "call", id: 2, method: "LoadProjectFile", args: ["/p/a.tulx", null] },
    ]);
    // answers may come in any order
    socket().receive({ type: "result", id: 2, error: "no such file" });
    socket().receive({ type: "result", id: 1, result: "v1.1.1" });
    await expect(first).resolves.toBe("v1.1.1");
    await expect(second).rejects.toThrow("no such file");
  });

  it.each([
    ["unknown operation OpenImportHandler", "This feature is not available yet."],
    ["operation Foo is not in the bridge contract", "This feature is not available yet."],
    ["no such column: unknown operation", "no such column: unknown operation"],
    ["project not loaded", "project not loaded"],
  ])("shows the backend error %j to the user as %j", async (error, shown) => {
    const { client, socket } = makeClient();
    socket().open();
    const p = client.call("OpenImportHandler");
    socket().receive({ type: "result", id: 1, error });
    await expect(p).rejects.toThrow(shown);
  });

  it("rejects calls without a backend with a sentence that names no operation", async () => {
    const client = new BridgeClient({ url: null });
    const err = await client.call("GetSettings").catch((e: unknown) => e as Error);
    expect(String(err)).not.toContain("GetSettings");
    expect(String(err)).toMatch(/^Error: [A-Z].*\.$/);
  });

  it("resolves operations without a result with null", async () => {
    const { client, socket } = makeClient();
    socket().open();
    const p = client.call("SetUnsavedChanges", [true]);
    socket().receive({ type: "result", id: 1, result: null });
    await expect(p).resolves.toBeNull();
  });

  it("sends ready only when asked, once per connection, and again after reconnecting", () => {
    const { client, socket } = makeClient();
    socket().open();
    expect(socket().sent).toEqual([]);
    client.ready();
    client.ready();
    expect(socket().sent).toEqual([{ type: "ready" }]);
    socket().drop();
    vi.advanceTimersByTime(10);
    expect(FakeSocket.instances).toHaveLength(2);
    socket().open();
    expect(socket().sent).toEqual([{ type: "ready" }]);
  });

  it("rejects calls whose connection was lost and keeps working after reconnecting", async () => {
    const { client, socket } = makeClient();
    socket().open();
    const lost = client.call("GetData");
    socket().drop();
    await expect(lost).rejects.toThrow(CONNECTION_LOST);
    const later = client.call("GetVersion");
    vi.advanceTimersByTime(10);
    socket().open();
    expect(socket().sent).toEqual([{ type: "call", id: 2, method: "GetVersion", args: [] }]);
    socket().receive({ type: "result", id: 2, result: "v2" });
    await expect(later).resolves.toBe("v2");
  });

  it.each([
    ["lost (no close frame): reconnects", 1006, ["connected", "lost", "connected"], CONNECTION_LOST, 2],
    [
      "closed by the program as going away: says so and stays closed",
      1001,
      ["connected", "stopped"],
      PROGRAM_STOPPED,
      1,
    ],
  ] as const)("a connection %s", async (_name, code, states, error, sockets) => {
    const { client, socket } = makeClient();
    const seen: ConnectionState[] = [];
    client.onConnectionChange((s) => seen.push(s));
    socket().open();
    const waiting = client.call("GetData");
    socket().drop(code);
    await expect(waiting).rejects.toThrow(error);
    const later = client.call("GetVersion");
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.instances).toHaveLength(sockets);
    if (sockets === 1) {
      await expect(later).rejects.toThrow(PROGRAM_STOPPED);
    } else {
      socket().open();
      socket().receive({ type: "result", id: 2, result: "v2" });
      await expect(later).resolves.toBe("v2");
    }
    expect(seen).toEqual(states);
  });

  it("backs off between failed attempts", () => {
    const { socket } = makeClient();
    socket().drop();
    vi.advanceTimersByTime(9);
    expect(FakeSocket.instances).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.instances).toHaveLength(2);
    socket().drop();
    vi.advanceTimersByTime(10);
    expect(FakeSocket.instances).toHaveLength(2);
    vi.advanceTimersByTime(10);
    expect(FakeSocket.instances).toHaveLength(3);
  });

  it("delivers backend events in order with their payload", () => {
    const { client, socket } = makeClient();
    socket().open();
    const seen: unknown[][] = [];
    client.on("open_import", (...data) => seen.push(data));
    client.on("add_load", (...data) => seen.push(["add", ...data]));
    socket().receive({ type: "event", name: "add_load", data: [] });
    socket().receive({ type: "event", name: "open_import", data: ["/x.csv", "01/02/2024 10:00:00"] });
    socket().receive({ type: "event", name: "add_load" });
    expect(seen).toEqual([["add"], ["/x.csv", "01/02/2024 10:00:00"], ["add"]]);
  });

  it("delivers a page's own emit to its own listeners as well as to the backend", () => {
    const { client, socket } = makeClient();
    socket().open();
    const cb = vi.fn();
    client.on("show_connect_modal", cb);
    client.emit("show_connect_modal");
    expect(cb).toHaveBeenCalledTimes(1);
    expect(socket().sent).toEqual([{ type: "emit", name: "show_connect_modal", data: [] }]);
  });

  it("stops delivering to a cancelled listener; a listener registered again gets each event once", () => {
    const { client } = makeClient();
    const cb = vi.fn();
    const cancel = client.on("load_done", cb);
    cancel();
    const cancel2 = client.on("load_done", cb);
    client.dispatch("load_done", []);
    expect(cb).toHaveBeenCalledTimes(1);
    cancel2();
    cancel2();
    expect(client.listenerCount("load_done")).toBe(0);
  });

  it("keeps delivering when one listener throws", () => {
    const { client } = makeClient();
    const errSpy = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    client.on("x", () => {
      throw new Error("bad");
    });
    client.on("x", after);
    client.dispatch("x", [1]);
    expect(after).toHaveBeenCalledWith(1);
    expect(errSpy).toHaveBeenCalled();
  });

  it("rejects calls at once without a backend", async () => {
    const client = new BridgeClient({ url: null });
    await expect(client.call("GetVersion")).rejects.toThrow(/not connected to its backend/);
  });
});

describe("bridge address", () => {
  it.each([
    ["#token=abc", "abc"],
    ["#token=a%2Bb&x=1", "a+b"],
    ["", null],
    ["#token=", null],
    ["#other=1", null],
  ])("token of %j is %j", (hash, token) => {
    expect(tokenFromLocation({ hash })).toBe(token);
  });

  it("builds the WebSocket URL on the page's own host", () => {
    expect(bridgeUrl({ hash: "#token=a+b", host: "127.0.0.1:4000", protocol: "http:" })).toBe(
      "ws://127.0.0.1:4000/bridge?token=a%2Bb",
    );
    expect(bridgeUrl({ hash: "", host: "127.0.0.1:4000", protocol: "http:" })).toBeNull();
  });
});
