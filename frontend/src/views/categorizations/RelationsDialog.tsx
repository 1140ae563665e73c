import { useEffect, useMemo, useState } from "react";
import { useLatestRequest } from "../../shared/latestRequest";
import { Box, Typography } from "@mui/material";
import {
  GetCalculatedColumnsByPerValueOfColumn,
  GetMatrixFormulas,
  ReplaceCategorizationInModel,
} from "../../bridge/app";
import type { legacy } from "../../bridge/records";
import { useLoading } from "../../state/Loading";
import { useMatrixFormulas } from "../../state/MatrixFormulas";
import { useFormulaColumns } from "../../state/FormulaColumns";
import { Modal } from "../../shared/components/Modal";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { ColumnTypeIcon } from "../../shared/components/misc";
import { compareLabels } from "../../format/format";
import type { Categorization } from "../../domain/categories";
import { useCategorizations } from "../../state/Categorizations";
import { categoryNames } from "../../domain/categorizations";
import { joinKinds, refersTo } from "./model";

type MatrixFormula = Pick<
  legacy.XmlElementTypeMatrixFormula,
  "Name" | "MainBucketColumn" | "ForeignBucketColumn" | "ForeignBucketID"
>;

/** The columns a matrix formula uses: its main column and, within one data set, its foreign column. */
export function matrixColumns(m: MatrixFormula): string[] {
  return [m.MainBucketColumn ?? "", m.ForeignBucketID ? "" : (m.ForeignBucketColumn ?? "")].filter((c) => c !== "");
}

interface Users {
  formulas: string[];
  matrix: string[];
  categorizations: string[];
}

/** What uses a categorization, and its replacement by another. */
export function RelationsDialog({
  categorization: c,
  onClose,
}: {
  categorization: Categorization;
  onClose: () => void;
}) {
  const store = useCategorizations();
  const matrixFormulas = useMatrixFormulas();
  const formulaColumns = useFormulaColumns();
  const { add, done, setText } = useLoading();
  const [users, setUsers] = useState<Users>({ formulas: [], matrix: [], categorizations: [] });
  const [replacement, setReplacement] = useState<string | null>(null);

  const requests = useLatestRequest();

  useEffect(() => {
    const isLatest = requests.start();
    const byName = (a: string, b: string) => compareLabels(a, b);
    Promise.all([
      GetCalculatedColumnsByPerValueOfColumn(c.Name).catch(
        (err: unknown) => (console.error("error reading the formula columns: ", err), []),
      ),
      GetMatrixFormulas().catch((err: unknown) => (console.error("error reading the matrix formulas: ", err), [])),
    ]).then(([formulas, matrix]) => {
      if (!isLatest()) return;
      setUsers({
        formulas: (formulas ?? []).map((f) => f.Name).sort(byName),
        matrix: (matrix ?? [])
          .filter((m) => matrixColumns(m).includes(c.Name))
          .map((m) => m.Name)
          .sort(byName),
        categorizations: store.list
          .filter((o) => o.Name !== c.Name && refersTo(o, c.Name))
          .map((o) => o.Name)
          .sort(byName),
      });
    });
  }, [c.Name, requests]);

  const kinds = [
    users.formulas.length > 0 && "Formulas",
    users.matrix.length > 0 && "Matrix Formulas",
    users.categorizations.length > 0 && "Categorizations",
  ].filter((k): k is string => !!k);

  const options = store.list
    .filter((o) => o.Name !== c.Name && !refersTo(o, c.Name))
    .map((o) => ({ label: o.Name, value: o.Name }));
  const r = store.list.find((o) => o.Name === replacement) ?? null;
  const missing = useMemo(() => {
    if (!r) return [];
    const has = new Set(categoryNames(r));
    return categoryNames(c).filter((n) => !has.has(n));
  }, [r, c]);

  const replace = async () => {
    if (!r) return;
    onClose();
    setText("Replacing Categorization");
    add();
    try {
      await ReplaceCategorizationInModel(c, r);
      // Read again what the replace changed: criteria of other categorizations, matrix
      // formulas on the replaced column and formula columns grouped by it.
      await Promise.all([store.loadCategorizations(), matrixFormulas.load(), formulaColumns.load()]);
    } catch (err) {
      console.error("error replacing categorization: ", err);
    } finally {
      setText("");
      done();
    }
  };

  const list = (title: string, names: string[], type: string) =>
    names.length > 0 && (
      <Box sx={{ mt: 1 }}>
        <Typography sx={{ fontSize: 13, fontWeight: 700 }}>{title}</Typography>
        {names.map((n) => (
          <Typography key={n} sx={{ fontSize: 13, display: "flex", gap: 0.5, alignItems: "center" }}>
            <ColumnTypeIcon type={type} /> {n}
          </Typography>
        ))}
      </Box>
    );

  return (
    <Modal
      open
      onClose={onClose}
      title={
        <Box component="span" sx={{ display: "inline-flex", gap: 1, alignItems: "center" }}>
          Relations <ColumnTypeIcon type="NewABC" /> {c.Name}
        </Box>
      }
      closeText="Close"
      action={r ? { text: "Replace", onClick: () => void replace() } : undefined}
      testId="relations-dialog"
    >
      {kinds.length > 0 && (
        <Typography data-testid="relations-used-by" sx={{ fontSize: 14 }}>
          <b>{c.Name}</b> is used by the following {joinKinds(kinds)}:
        </Typography>
      )}
      {list("Formula Columns", users.formulas, "Number")}
      {list("Matrix Formulas", users.matrix, "Number")}
      {list("Categorizations", users.categorizations, "NewABC")}
      <Typography sx={{ fontSize: 14, fontWeight: 700, mt: 2 }}>Select Replacement</Typography>
      <Typography sx={{ fontSize: 13 }}>
        Select a Categorization to replace <b>{c.Name}</b> with.
      </Typography>
      <Typography sx={{ fontSize: 13, mb: 1 }}>
        Any Formula Column/Matrix Formula/Categorization using {c.Name} will be updated to use the selected
        Categorization instead.
      </Typography>
      <SearchSelect<string>
        options={options}
        value={replacement}
        onChange={setReplacement}
        placeholder="Select Categorization"
        testId="replacement-select"
      />
      {r && (
        <Typography sx={{ fontSize: 13, mt: 1 }}>
          Any Formula Column/Matrix Formula/Categorization using {c.Name} will be changed to use {r.Name} instead.
        </Typography>
      )}
      {r && missing.length > 0 && (
        <Typography data-testid="missing-categories" sx={{ fontSize: 13, mt: 1, color: "#b26a00" }}>
          {r.Name} is missing {missing.length} {missing.length === 1 ? "category" : "categories"} from {c.Name}:{" "}
          {missing.join(", ")}
        </Typography>
      )}
    </Modal>
  );
}
