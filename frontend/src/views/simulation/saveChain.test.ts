import { describe, expect, it } from "vitest";
import { calc } from "../../test/simulationProject";
import { pageChanges, saveSides, type SaveOps, type SideState } from "./saveChain";
import type { CalcColumn } from "../../domain/simulationSections";

/** Records every step of a save in order. */
function recorder(fail?: string) {
  const log: string[] = [];
  const step = (name: string) => async () => {
    log.push(name);
    if (name === fail) throw new Error(`${name} failed`);
  };
  const ops: SaveOps = {
    setProcessing: (on) => void log.push(`processing ${on}`),
    rename: (c, n) => step(`rename ${c.Name}->${n}`)(),
    update: (c) => step(`update ${c.Name}`)(),
    recalculate: (c) => step(`recalculate ${c.Name}`)(),
    reloadCalculatedColumns: step("reload"),
    markPendingRun: () => void log.push("pending run"),
    run: step("run"),
  };
  return { log, ops };
}

const formula = (stored: CalcColumn, edited: Partial<CalcColumn> = {}): SideState => ({
  empty: false,
  matrix: false,
  section: { element: { ...stored, ...edited }, invalidName: false },
  stored,
  matrixChanges: false,
});

const matrix = (changes: boolean, log: string[], name: string): SideState => ({
  empty: false,
  matrix: true,
  section: null,
  stored: undefined,
  matrixChanges: changes,
  saveMatrix: async () => void log.push(`save matrix ${name}`),
});

const none: SideState = { empty: true, matrix: false, section: null, stored: undefined, matrixChanges: false };
const P = calc("Price - New", "12");
const S = calc("Qty - New", "3");
const value = (v: string) => ({ DefaultFormula: { ...P.DefaultFormula, FormulaString: v } });

describe("save chain", () => {
  it("saves a changed matrix primary and then runs", async () => {
    const { log, ops } = recorder();
    await saveSides(matrix(true, log, "M"), none, true, ops);
    expect(log).toEqual(["save matrix M", "run"]);
  });

  it("renames the primary before writing it, then recalculates, reloads and marks the run pending", async () => {
    const { log, ops } = recorder();
    await saveSides(formula(P, { Name: "Price - Sim", ...value("13") }), none, true, ops);
    expect(log).toEqual([
      "processing true",
      "rename Price - New->Price - Sim",
      "update Price - Sim",
      "recalculate Price - Sim",
      "reload",
      "pending run",
      "processing false",
    ]);
  });

  it("saves only a changed formula secondary when the primary is unchanged", async () => {
    const { log, ops } = recorder();
    await saveSides(formula(P), formula(S, value("4")), false, ops);
    expect(log).toEqual(["processing true", "update Qty - New", "recalculate Qty - New", "processing false"]);
  });

  it("writes an unchanged formula primary before saving a changed matrix secondary", async () => {
    const { log, ops } = recorder();
    await saveSides(formula(P), matrix(true, log, "M"), false, ops);
    expect(log).toEqual([
      "processing true",
      "update Price - New",
      "recalculate Price - New",
      "save matrix M",
      "reload",
      "processing false",
    ]);
  });

  it("does nothing when saving is refused (a primary whose values are all empty)", async () => {
    const { log, ops } = recorder();
    await saveSides(formula(P, value("")), none, true, ops);
    expect(log).toEqual([]);
  });

  it("stops at a failing step and clears the processing flag", async () => {
    const { log, ops } = recorder("update Price - New");
    await expect(saveSides(formula(P, value("1")), formula(S, value("4")), true, ops)).rejects.toThrow("failed");
    expect(log).toEqual(["processing true", "update Price - New", "processing false"]);
  });

  it("has changes when either side has them", () => {
    const log: string[] = [];
    expect(pageChanges(formula(P), none)).toBe(false);
    expect(pageChanges(formula(P, value("1")), none)).toBe(true);
    expect(pageChanges(formula(P), matrix(true, log, "M"))).toBe(true);
  });
});
