import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import * as wrappers from "./app";
import { PageEvent } from "./events";

interface Op {
  name: string;
  args: { name: string; type: string }[];
}
const contract = JSON.parse(readFileSync(join(__dirname, "../../../contract/bridge.json"), "utf8")) as {
  operations: Op[];
  host_operations: Op[];
  events: { member?: string; name: string }[];
};

describe("bridge contract", () => {
  it("has one wrapper per operation, with the operation's number of arguments", () => {
    const fns = wrappers as unknown as Record<string, unknown>;
    const names = contract.operations.map((o) => o.name);
    expect([...wrappers.BOUND_OPERATIONS].sort()).toEqual([...names].sort());
    for (const op of contract.operations) {
      expect(typeof fns[op.name], op.name).toBe("function");
      expect((fns[op.name] as (...a: unknown[]) => unknown).length, op.name).toBe(op.args.length);
    }
  });

  it("names every event of the page as the contract does", () => {
    const fromContract = Object.fromEntries(
      contract.events.filter((e) => e.member).map((e) => [e.member!, e.name]),
    );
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
