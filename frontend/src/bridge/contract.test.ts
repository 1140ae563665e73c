import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import * as wrappers from "./app";
import { PageEvent } from "./events";

interface Arg {
  name: string;
  type: string;
}
interface Op {
  name: string;
  args: Arg[];
  result: string;
  pending?: boolean;
}
const root = join(__dirname, "../../..");
const contract = JSON.parse(readFileSync(join(root, "contract/bridge.json"), "utf8")) as {
  operations: Op[];
  host_operations: Op[];
  events: { member?: string; name: string; payload: Arg[] }[];
  records: Record<string, Record<string, string>>;
};

const recordsIn = (type: string) => [...type.matchAll(/\b[a-z]+\.[A-Za-z]\w*/g)].map((m) => m[0]);

/** Operation names passed to the dispatcher's Bind, BindRaw or a bind helper in the backend's sources. */
function boundByBackend(dir: string, out = new Set<string>()): Set<string> {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, e.name);
    if (e.isDirectory()) boundByBackend(path, out);
    else if (e.name.endsWith(".cpp")) {
      for (const m of readFileSync(path, "utf8").matchAll(/\b(?:bind|Bind|BindRaw)\(\s*"([A-Za-z]\w*)"/g))
        out.add(m[1]);
    }
  }
  return out;
}

describe("bridge contract", () => {
  it("has one wrapper per operation, with the operation's number of arguments", () => {
    const fns = wrappers as unknown as Record<string, unknown>;
    const names = contract.operations.map((o) => o.name);
    expect([...wrappers.BOUND_OPERATIONS, ...wrappers.PENDING_OPERATIONS].sort()).toEqual([...names].sort());
    expect(wrappers.PENDING_OPERATIONS).toEqual(contract.operations.filter((o) => o.pending).map((o) => o.name));
    for (const op of contract.operations) {
      expect(typeof fns[op.name], op.name).toBe("function");
      expect((fns[op.name] as (...a: unknown[]) => unknown).length, op.name).toBe(op.args.length);
    }
  });

  it("marks as pending exactly the operations the backend does not bind", () => {
    const bound = boundByBackend(join(root, "src"));
    const unbound = contract.operations.filter((o) => !bound.has(o.name)).map((o) => o.name);
    expect(contract.operations.filter((o) => o.pending).map((o) => o.name)).toEqual(unbound);
  });

  it("describes every record the operations and events use, and no other", () => {
    const used = new Set<string>();
    const visit = (type: string) => {
      for (const name of recordsIn(type)) {
        if (used.has(name)) continue;
        used.add(name);
        expect(contract.records[name], `record ${name}`).toBeDefined();
        for (const t of Object.values(contract.records[name] ?? {})) visit(t);
      }
    };
    for (const op of contract.operations) [op.result, ...op.args.map((a) => a.type)].forEach(visit);
    for (const e of contract.events) e.payload.forEach((p) => visit(p.type));
    expect(Object.keys(contract.records).sort()).toEqual([...used].sort());
  });

  it("names every event of the page as the contract does", () => {
    const fromContract = Object.fromEntries(contract.events.filter((e) => e.member).map((e) => [e.member!, e.name]));
    const fromPage = Object.fromEntries(Object.entries(PageEvent));
    expect(fromPage).toEqual(fromContract);
  });

  it("lists the host operations the page uses", () => {
    const host = new Set(contract.host_operations.map((o) => o.name));
    for (const name of ["HostInfo", "HostQuit", "HostLog", "HostMenuClick", "HostDialogResult", "HostListFolder"]) {
      expect(host.has(name), name).toBe(true);
    }
  });
});
