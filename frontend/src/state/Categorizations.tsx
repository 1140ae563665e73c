import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLatestRequest } from "../shared/latestRequest";
import { useLatest, useStableObject } from "../shared/hooks";
import { useLocation } from "react-router-dom";
import {
  CreateCategorization,
  CreateCombinedCategorization,
  DeleteCategorization,
  DeleteCategorizations,
  DuplicateCategorization,
  GetCategorizationByName,
  GetCategorizations,
  MoveNode,
  RecalculateCategorization,
  RecalculateCategorizations,
  RenameCategorization,
  ReplaceCategorizationInModel,
  UpdateCategorization,
  UpdateCombinedCategorization,
  ValidateNewColumnName,
  ValidateNodeDependencies,
} from "../bridge/app";
import { listenAll, PageEvent } from "../bridge/events";
import type { app, settings as rec } from "../bridge/records";
import { useColumns } from "./Columns";
import { useEditMode } from "./EditMode";
import { useLoading } from "./Loading";
import { useSettings } from "./Settings";
import { useSlicers } from "./Slicers";
import type { Criterion } from "../domain/criteria";
import { deepEqual, errorText } from "../format/format";
import { toast } from "../shared/toast";
import type { AbcColorSetting, Categorization, Color } from "../domain/categories";
import { abcColorsDiffer, withAbcColor } from "../domain/categorizationEdit";
import { useModel } from "./Model";
import {
  categoryNames,
  exclusionCriteria as exclusionOf,
  isInvalidName,
  moveItem,
  overviewAggregation,
  overviewContent,
  overviewOrDefault,
  START_VIEW_SETTINGS,
  type ViewSettings,
} from "../domain/categorizations";

export interface CategorizationsState {
  list: Categorization[];
  /** Name of the categorization the view shows; null for none. */
  shown: string | null;
  shownCategorization: Categorization | null;
  active: string;
  editedCopy: Categorization | null;
  /** ABC colours picked in the edit (saved with it); null while none was picked. */
  editedAbcColors: AbcColorSetting[] | null;
  /** The stored ABC colours of the shown categorization. */
  storedAbcColors: AbcColorSetting[];
  invalidName: boolean;
  recalculationDue: boolean;
  changedNames: string[];
  exclusionCriteria: Criterion[];
  tempViewSettings: ViewSettings;
  categorizationSettings: rec.CategorizationSettings[];
  overviewSettings: rec.OverviewSettings;
  /** The overview content when it is a project column, else the ID column. */
  contentColumn: string;
  /** The aggregation that goes with the content column. */
  contentAggregation: string;
  changesMade: boolean;

  loadCategorizations(): Promise<void>;
  setShown(name: string | null): void;
  setEditedCopy(cat: Categorization | null): void;
  /** Picks the colour of the ABC grid position (x, y) for the edit. */
  setEditedAbcColor(x: number, y: number, color: Color): void;
  /** Drops the edit: the shown categorization again, with its stored colours. */
  discardEdit(): void;
  clearExclusionCriteria(): void;
  setTempViewSettings(v: ViewSettings | ((v: ViewSettings) => ViewSettings)): void;

  create(): Promise<Categorization | null>;
  createCombined(
    data: app.CreateCombinedCategorizationData,
    toReplace?: Categorization | null,
  ): Promise<Categorization | null>;
  updateCombined(data: app.CreateCombinedCategorizationData, masterName: string): Promise<Categorization | null>;
  update(cat: Categorization): Promise<Categorization | null>;
  rename(cat: Categorization, newName: string): Promise<Categorization | null>;
  duplicate(cat: Categorization): Promise<Categorization | null>;
  remove(cat: Categorization): Promise<boolean>;
  removeSeveral(cats: Categorization[]): Promise<boolean>;
  recalculate(cat: Categorization): Promise<void>;
  recalculateChanged(): Promise<void>;
  move(from: number, to: number): Promise<void>;
  getCategoryNames(name: string): Promise<string[]>;
  /** The page's model check; a failure is shown for 25 seconds. */
  checkDependencies(): Promise<void>;
}

const Ctx = createContext<CategorizationsState | undefined>(undefined);

const asList = (l: Categorization[] | null): Categorization[] => (Array.isArray(l) ? l : []);
const named = (list: Categorization[], name: string | null) =>
  name === null ? undefined : list.find((c) => c.Name === name);

/** The categorization store: the list, the shown and edited categorization and the view settings of the page. */
export function CategorizationsProvider({ children }: { children: ReactNode }) {
  const loading = useLoading();
  const { loadedFile, isProjectLoaded, add, done, setText } = loading;
  const { columns, idColumn } = useColumns();
  const { settings, updateSetting, loadSettings } = useSettings();
  const { editMode } = useEditMode();
  const { deleteCriteriaWithColumn, deleteCriteriaWithColumns } = useSlicers();
  const { nodeIndex } = useModel();
  const { pathname } = useLocation();

  const [list, setListState] = useState<Categorization[]>([]);
  const [shown, setShownState] = useState<string | null>(null);
  const [editedCopy, setEditedCopyState] = useState<Categorization | null>(null);
  const [editedAbcColors, setEditedAbcColors] = useState<AbcColorSetting[] | null>(null);
  const [invalidName, setInvalidName] = useState(false);
  const [recalculationDue, setRecalculationDue] = useState(false);
  const [changedNames, setChangedNames] = useState<string[]>([]);
  const [exclusionCriteria, setExclusionCriteria] = useState<Criterion[]>([]);
  const [tempViewSettings, setTempViewSettings] = useState<ViewSettings>(START_VIEW_SETTINGS);

  const listRef = useRef(list);
  const shownRef = useRef(shown);
  const editedRef = useRef(editedCopy);
  const changedRef = useRef(changedNames);
  const setList = useCallback((l: Categorization[]) => {
    listRef.current = l;
    setListState(l);
  }, []);
  const setShown = useCallback((n: string | null) => {
    shownRef.current = n;
    setShownState(n);
  }, []);
  const setEditedCopy = useCallback((c: Categorization | null) => {
    editedRef.current = c;
    setEditedCopyState(c);
  }, []);

  const active = settings?.ActiveCategorizationSetting ?? "";
  const settingsRef = useLatest(settings);
  const activeRef = useLatest(active);
  const projectRef = useLatest(isProjectLoaded);
  const pathRef = useLatest(pathname);
  const nodeIndexRef = useLatest(nodeIndex);

  // Every change of the store runs here, under the overlay's text.
  const busy = useCallback(
    async <T,>(text: string | null, fn: () => Promise<T>): Promise<T> => {
      if (text === null) return fn();
      setText(text);
      add();
      try {
        return await fn();
      } finally {
        done();
      }
    },
    [add, done, setText],
  );

  const checkDependencies = useCallback(async () => {
    try {
      await ValidateNodeDependencies();
    } catch (err) {
      toast.error(errorText(err, "The model's dependencies are not valid"), { duration: 25000 });
    }
  }, []);

  // Load the list; show the active categorization (or the first) when none is shown.
  const requests = useLatestRequest();
  const loadCategorizations = useCallback(async () => {
    if (!projectRef.current) return;
    const isLatest = requests.start();
    const overlay = !pathRef.current.includes("simulation");
    if (overlay) add();
    try {
      const l = asList(await GetCategorizations());
      if (!isLatest() || !projectRef.current) return;
      setList(l);
      // before the settings are there the active name is unknown; they choose then
      if (settingsRef.current === null) return;
      const fallback = l.find((c) => c.Name === activeRef.current) ?? l[0] ?? null;
      if (shownRef.current === null && fallback) setShown(fallback.Name);
      const copy = editedRef.current;
      if (copy && !l.some((c) => c.Name === copy.Name)) setEditedCopy(fallback);
    } catch (err) {
      console.error("error at loadCategorizations: ", err);
    } finally {
      if (overlay) done();
    }
  }, [add, done, setList, setShown, setEditedCopy, requests]);

  // Reload on a project, a file, a column list or an active name change; clear without a project.
  useEffect(() => {
    if (isProjectLoaded) {
      void loadCategorizations();
    } else {
      requests.drop();
      setList([]);
      setShown(null);
      setEditedCopy(null);
    }
  }, [isProjectLoaded, loadedFile, columns, active, loadCategorizations, setList, setShown, setEditedCopy, requests]);

  useEffect(
    () =>
      listenAll([
        [
          PageEvent.UnloadProject,
          () => {
            requests.drop();
            setList([]);
            setShown(null);
          },
        ],
        [
          PageEvent.LoadProject,
          () => {
            setList([]);
            setShown(null);
            setEditedCopy(null);
          },
        ],
      ]),
    [setList, setShown, setEditedCopy, requests],
  );

  // A listed active categorization, or the first one is made active.
  // Written once per missing name, so that a backend that does not keep it causes no loop.
  const activeWritten = useRef("");
  useEffect(() => {
    if (!settings || list.length === 0 || list.some((c) => c.Name === active)) return;
    const first = list[0]?.Name ?? "";
    const key = `${active}\u0000${first}`;
    if (activeWritten.current === key) return;
    activeWritten.current = key;
    void updateSetting("ActiveCategorizationSetting", first);
  }, [list, active, settings, updateSetting]);

  // Once the settings are there, show the active categorization or the first.
  useEffect(() => {
    if (!settings || shownRef.current !== null) return;
    const pick = listRef.current.find((c) => c.Name === settings.ActiveCategorizationSetting) ?? listRef.current[0];
    if (pick) setShown(pick.Name);
  }, [settings, list, setShown]);

  const shownCategorization = named(list, shown) ?? null;

  // The edited copy follows the shown categorization in edit mode.
  useEffect(() => {
    const copy = editedRef.current;
    // a copy of another categorization starts with its stored colours
    if (editMode) {
      if (shownCategorization && (!copy || copy.Name !== shownCategorization.Name)) {
        setEditedCopy(shownCategorization);
        setEditedAbcColors(null);
      }
    } else if (copy !== null) {
      setEditedCopy(null);
      setEditedAbcColors(null);
    }
    // only the mode and the shown categorization start this
  }, [editMode, shown, shownCategorization !== null]);

  // Whether the edited name may be saved.
  const nameChecks = useLatestRequest();
  useEffect(() => {
    const isLatest = nameChecks.start();
    if (!editMode || !editedCopy) {
      setInvalidName(false);
      return;
    }
    isInvalidName(editedCopy.Name ?? "", shown ?? "", (n) => ValidateNewColumnName(n))
      .then((bad) => {
        if (isLatest()) setInvalidName(bad);
      })
      .catch((err: unknown) => console.error("error validating the categorization name", err));
  }, [editMode, editedCopy?.Name, shown, nameChecks]);

  // The exclusion categories of the shown categorization.
  const exclusionKey = JSON.stringify(exclusionOf(shownCategorization));
  useEffect(() => {
    setExclusionCriteria(exclusionOf(shownCategorization));
  }, [exclusionKey]);

  // The overview's content column and aggregation, and the temporary view settings.
  const overviewSettings = useMemo(() => overviewOrDefault(settings?.OverviewSettings, columns), [settings, columns]);
  const idName = idColumn?.name ?? "";
  const contentColumn = overviewContent(overviewSettings, columns, idName);
  const contentAggregation = overviewAggregation(contentColumn, idName, overviewSettings.aggregation);

  useEffect(() => {
    setTempViewSettings((t) => (t.aggregation === contentAggregation ? t : { ...t, aggregation: contentAggregation }));
  }, [contentAggregation]);
  useEffect(() => {
    setTempViewSettings((t) =>
      t.column !== "" && columns.length > 0 && !columns.some((c) => c.name === t.column)
        ? { ...t, column: idName, aggregation: "COUNT" }
        : t,
    );
  }, [columns, idName]);
  const overviewKey = settings?.OverviewSettings ? JSON.stringify(settings.OverviewSettings) : null;
  const contentRef = useLatest(contentColumn);
  useEffect(() => {
    if (overviewKey === null) return;
    setTempViewSettings((t) => ({
      ...t,
      percentage: !!overviewSettings.percentage,
      decimals: !!overviewSettings.decimals,
      column: t.column === "" ? contentRef.current : t.column,
    }));
  }, [overviewKey]);
  // the overview content may only be known once the columns are there
  useEffect(() => {
    if (overviewKey === null || contentColumn === "") return;
    setTempViewSettings((t) => (t.column === "" ? { ...t, column: contentColumn } : t));
  }, [overviewKey, contentColumn]);

  // Store operations.
  // A created or updated categorization is evaluated when edit mode is left.
  const markChanged = useCallback((name: string) => {
    if (changedRef.current.includes(name)) return;
    changedRef.current = [...changedRef.current, name];
    setChangedNames(changedRef.current);
  }, []);

  const create = useCallback(
    () =>
      busy("Creating Categorization", async () => {
        try {
          const cat = await CreateCategorization();
          if (!listRef.current.some((c) => c.Name === cat.Name)) setList([...listRef.current, cat]);
          markChanged(cat.Name);
          setRecalculationDue(true);
          // The backend shows the new column in the grid.
          await loadSettings();
          return cat;
        } catch (err) {
          console.error("error creating categorization: ", err);
          return null;
        }
      }),
    [busy, setList, markChanged, loadSettings],
  );

  const createCombined = useCallback(
    async (data: app.CreateCombinedCategorizationData, toReplace?: Categorization | null) => {
      const master = await busy("Creating Combined Categorization", async () => {
        try {
          const made = await CreateCombinedCategorization(data);
          if (!listRef.current.some((c) => c.Name === made.Name)) setList([...listRef.current, made]);
          setShown(made.Name);
          // The pre-categorizations and their group come with the list and the settings.
          await loadCategorizations();
          await loadSettings();
          return made;
        } catch (err) {
          console.error("error creating combined categorization: ", err);
          toast.error(errorText(err, "The combined categorization could not be created"));
          return null;
        }
      });
      if (master && toReplace) {
        await busy("Replacing Categorization", async () => {
          try {
            await ReplaceCategorizationInModel(toReplace, master);
          } catch (err) {
            console.error("error replacing categorization: ", err);
            toast.error(errorText(err, "The categorization could not be replaced"));
            return;
          }
          await loadCategorizations();
          await loadSettings();
          await checkDependencies();
        });
      }
      return master;
    },
    [busy, setList, setShown, loadCategorizations, loadSettings, checkDependencies],
  );

  const updateCombined = useCallback(
    (data: app.CreateCombinedCategorizationData, masterName: string) =>
      busy("Updating Combined Categorization", async () => {
        try {
          const master = await UpdateCombinedCategorization(data, masterName);
          setShown(master.Name);
          await loadCategorizations();
          await loadSettings();
          await checkDependencies();
          return master;
        } catch (err) {
          console.error("error updating combined categorization: ", err);
          toast.error(errorText(err, "The combined categorization could not be updated"));
          return null;
        }
      }),
    [busy, setShown, loadCategorizations, loadSettings, checkDependencies],
  );

  const update = useCallback(
    (cat: Categorization) =>
      busy("Updating Categorization", async () => {
        try {
          const answer = await UpdateCategorization(cat);
          setList(listRef.current.map((c) => (c.Name === answer.Name ? answer : c)));
          markChanged(answer.Name);
          setRecalculationDue(true);
          return answer;
        } catch (err) {
          console.error("error updating categorization: ", err);
          return null;
        }
      }),
    [busy, setList, markChanged],
  );

  const rename = useCallback(
    (cat: Categorization, newName: string) =>
      busy("Updating Categorization", async () => {
        try {
          const answer = await RenameCategorization(cat, newName);
          setList(listRef.current.map((c) => (c.Name === cat.Name ? answer : c)));
          setShown(answer.Name);
          await loadSettings();
          await checkDependencies();
          return answer;
        } catch (err) {
          console.error("error renaming categorization: ", err);
          return null;
        }
      }),
    [busy, setList, setShown, loadSettings, checkDependencies],
  );

  const duplicate = useCallback(
    (cat: Categorization) =>
      busy("Duplicating Categorization", async () => {
        try {
          const copy = await DuplicateCategorization(cat);
          if (!listRef.current.some((c) => c.Name === copy.Name)) setList([...listRef.current, copy]);
          await loadSettings();
          return copy;
        } catch (err) {
          console.error("error duplicating categorization: ", err);
          return null;
        }
      }),
    [busy, setList, loadSettings],
  );

  const remove = useCallback(
    (cat: Categorization) =>
      busy("Deleting Categorization", async () => {
        try {
          await DeleteCategorization(cat);
        } catch (err) {
          console.error("error deleting categorization: ", err);
          return false;
        }
        setList(listRef.current.filter((c) => c.Name !== cat.Name));
        deleteCriteriaWithColumn(cat.Name);
        await checkDependencies();
        return true;
      }),
    [busy, setList, deleteCriteriaWithColumn, checkDependencies],
  );

  const removeSeveral = useCallback(
    (cats: Categorization[]) =>
      busy("Deleting Categorizations", async () => {
        try {
          await DeleteCategorizations(cats);
        } catch (err) {
          console.error("error deleting categorizations: ", err);
          return false;
        }
        const names = new Set(cats.map((c) => c.Name));
        setList(listRef.current.filter((c) => !names.has(c.Name)));
        deleteCriteriaWithColumns([...names]);
        await checkDependencies();
        return true;
      }),
    [busy, setList, deleteCriteriaWithColumns, checkDependencies],
  );

  const recalculate = useCallback(
    (cat: Categorization) =>
      busy("Processing Categorization", async () => {
        try {
          await RecalculateCategorization(cat);
        } catch (err) {
          toast.error(errorText(err, `Could not process ${cat.Name}`), { duration: 25000 });
        }
        await checkDependencies();
        setRecalculationDue(false);
      }),
    [busy, checkDependencies],
  );

  const recalculateChanged = useCallback(async () => {
    const names = new Set(changedRef.current);
    const due = listRef.current.filter((c) => names.has(c.Name));
    if (due.length === 0) {
      setRecalculationDue(false);
      return;
    }
    await busy("Processing Categorizations", async () => {
      try {
        await RecalculateCategorizations(due);
        changedRef.current = changedRef.current.filter((n) => !due.some((c) => c.Name === n));
        setChangedNames(changedRef.current);
      } catch (err) {
        toast.error(errorText(err, "Could not process the changed categorizations"), { duration: 25000 });
      }
      await checkDependencies();
      setRecalculationDue(false);
    });
  }, [busy, checkDependencies]);

  // Leaving edit mode evaluates what was created or changed, so that the values load again.
  const wasEditing = useRef(editMode);
  const dueRef = useRef(recalculationDue);
  dueRef.current = recalculationDue;
  useEffect(() => {
    const left = wasEditing.current && !editMode;
    wasEditing.current = editMode;
    if (left && dueRef.current) void recalculateChanged();
  }, [editMode, recalculateChanged]);

  const move = useCallback(
    async (from: number, to: number) => {
      const l = listRef.current;
      const a = nodeIndexRef.current[l[from]?.Name ?? ""];
      const b = nodeIndexRef.current[l[to]?.Name ?? ""];
      if (a === undefined || b === undefined) return;
      try {
        await MoveNode(a, b);
      } catch (err) {
        console.error("error moving categorization: ", err);
        return;
      }
      setList(moveItem(listRef.current, from, to));
    },
    [setList],
  );

  const getCategoryNames = useCallback(async (name: string) => {
    try {
      const cat = await GetCategorizationByName(name);
      return cat ? categoryNames(cat) : [];
    } catch (err) {
      console.error("error reading the category names: ", err);
      return [];
    }
  }, []);

  const clearExclusionCriteria = useCallback(() => setExclusionCriteria([]), []);

  const categorizationSettings = useMemo(() => settings?.CategorizationSettings ?? [], [settings]);
  const storedAbcColors = useMemo(
    () => categorizationSettings.find((e) => e.categorization === shown)?.abc_colors ?? [],
    [categorizationSettings, shown],
  );
  const storedColorsRef = useLatest(storedAbcColors);
  const setEditedAbcColor = useCallback(
    (x: number, y: number, color: Color) =>
      setEditedAbcColors((picked) => withAbcColor(picked ?? storedColorsRef.current, x, y, color)),
    [],
  );
  const shownRecord = useLatest(shownCategorization);
  const discardEdit = useCallback(() => {
    editedRef.current = shownRecord.current;
    setEditedCopyState(shownRecord.current);
    setEditedAbcColors(null);
  }, []);
  const changesMade =
    editedCopy !== null &&
    shownCategorization !== null &&
    (!deepEqual(editedCopy, shownCategorization) || abcColorsDiffer(editedAbcColors, storedAbcColors));

  const value = useStableObject<CategorizationsState>({
    list,
    shown,
    shownCategorization,
    active,
    editedCopy,
    editedAbcColors,
    storedAbcColors,
    invalidName,
    recalculationDue,
    changedNames,
    exclusionCriteria,
    tempViewSettings,
    categorizationSettings,
    overviewSettings,
    contentColumn,
    contentAggregation,
    changesMade,
    loadCategorizations,
    setShown,
    setEditedCopy,
    setEditedAbcColor,
    discardEdit,
    clearExclusionCriteria,
    setTempViewSettings,
    create,
    createCombined,
    updateCombined,
    update,
    rename,
    duplicate,
    remove,
    removeSeveral,
    recalculate,
    recalculateChanged,
    move,
    getCategoryNames,
    checkDependencies,
  });
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useCategorizations(): CategorizationsState {
  const v = useContext(Ctx);
  if (v === undefined) throw new Error("useCategorizations must be used within a CategorizationsProvider");
  return v;
}
