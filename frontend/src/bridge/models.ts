// Record classes of the values that cross the bridge, one namespace per backend module.
// Members carry the records' JSON keys; nested records are converted on construction.


type Source = Record<string, unknown> | string | null | undefined;

function parse(source: Source): Record<string, unknown> {
  if (typeof source === "string") {
    const parsed: unknown = JSON.parse(source);
    return parsed !== null && typeof parsed === "object" ? (parsed as Record<string, unknown>) : {};
  }
  return source ?? {};
}

type Ctor<T> = { createFrom(source?: Source): T };

/** Converts a nested value: a list element by element, a map value by value, one object into an instance. */
export function convertValues<T>(value: unknown, cls: Ctor<T>, asMap = false): unknown {
  if (value === undefined || value === null) return value;
  if (Array.isArray(value)) return value.map((v) => convertValues(v, cls));
  if (typeof value === "object") {
    if (asMap) {
      const out: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(value as Record<string, unknown>)) out[k] = convertValues(v, cls);
      return out;
    }
    return cls.createFrom(value as Record<string, unknown>);
  }
  return value;
}

export namespace data {
  export class ColumnWithType {
    name!: string;
    type!: string;
    static createFrom(source: Source = {}) {
      return new ColumnWithType(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.name = s["name"] as string;
      this.type = s["type"] as string;
    }
  }
}

export namespace legacy {
  export class XmlColumn {
    Name!: string;
    ColumnType!: string;
    static createFrom(source: Source = {}) {
      return new XmlColumn(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.Name = s["Name"] as string;
      this.ColumnType = s["ColumnType"] as string;
    }
  }

  export class XmlCriterion {
    LogicOperator!: string;
    Column!: XmlColumn;
    CompareType!: string;
    Target!: string[] | null;
    static createFrom(source: Source = {}) {
      return new XmlCriterion(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.LogicOperator = s["LogicOperator"] as string;
      this.Column = convertValues(s["Column"], XmlColumn) as XmlColumn;
      this.CompareType = s["CompareType"] as string;
      this.Target = s["Target"] as string[] | null;
    }
  }

  /** The element of a model node; its typed parts stay as the backend sends them. */
  export class XmlElement {
    [key: string]: unknown;
    static createFrom(source: Source = {}) {
      return new XmlElement(source);
    }
    constructor(source: Source = {}) {
      Object.assign(this, parse(source));
    }
  }

  export class XmlNode {
    Name!: string;
    Element!: XmlElement;
    [key: string]: unknown;
    static createFrom(source: Source = {}) {
      return new XmlNode(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      Object.assign(this, s);
      this.Element = convertValues(s["Element"], XmlElement) as XmlElement;
    }
  }

  export class XmlModel {
    Nodes!: XmlNode[];
    Criteria!: XmlCriterion[] | null;
    [key: string]: unknown;
    static createFrom(source: Source = {}) {
      return new XmlModel(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      Object.assign(this, s);
      this.Nodes = convertValues(s["Nodes"], XmlNode) as XmlNode[];
      this.Criteria = convertValues(s["Criteria"], XmlCriterion) as XmlCriterion[] | null;
    }
  }
}

export namespace dataimport {
  export class ImportSettings {
    filename!: string;
    file_modified_date_time!: string;
    import_columns!: legacy.XmlColumn[] | null;
    date_format!: string;
    decimal_separator!: string;
    encoding!: string;
    file_type!: string;
    sheet_name!: string;
    text_qualifier!: string;
    thousand_separator!: string;
    field_delimiter!: string;
    static createFrom(source: Source = {}) {
      return new ImportSettings(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.filename = s["filename"] as string;
      this.file_modified_date_time = s["file_modified_date_time"] as string;
      this.import_columns = convertValues(s["import_columns"], legacy.XmlColumn) as legacy.XmlColumn[] | null;
      this.date_format = s["date_format"] as string;
      this.decimal_separator = s["decimal_separator"] as string;
      this.encoding = s["encoding"] as string;
      this.file_type = s["file_type"] as string;
      this.sheet_name = s["sheet_name"] as string;
      this.text_qualifier = s["text_qualifier"] as string;
      this.thousand_separator = s["thousand_separator"] as string;
      this.field_delimiter = s["field_delimiter"] as string;
    }
  }
}

export namespace keys {
  export class Accelerator {
    Key!: string;
    Modifiers!: string[] | null;
    static createFrom(source: Source = {}) {
      return new Accelerator(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.Key = s["Key"] as string;
      this.Modifiers = s["Modifiers"] as string[] | null;
    }
  }
}

export namespace menu {
  export class MenuItem {
    Label!: string;
    Type!: string;
    Accelerator?: keys.Accelerator | null;
    Disabled!: boolean;
    SubMenu?: Menu | null;
    static createFrom(source: Source = {}) {
      return new MenuItem(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.Label = s["Label"] as string;
      this.Type = s["Type"] as string;
      this.Accelerator = convertValues(s["Accelerator"], keys.Accelerator) as keys.Accelerator | null;
      this.Disabled = Boolean(s["Disabled"]);
      this.SubMenu = convertValues(s["SubMenu"], Menu) as Menu | null;
    }
  }

  export class Menu {
    Items!: MenuItem[] | null;
    static createFrom(source: Source = {}) {
      return new Menu(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.Items = convertValues(s["Items"], MenuItem) as MenuItem[] | null;
    }
  }
}

export namespace update {
  export class Available {
    version!: string;
    name!: string;
    notes!: string;
    published_at!: string;
    size!: number;
    static createFrom(source: Source = {}) {
      return new Available(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.version = s["version"] as string;
      this.name = s["name"] as string;
      this.notes = s["notes"] as string;
      this.published_at = s["published_at"] as string;
      this.size = s["size"] as number;
    }
  }
}

export namespace settings {
  export class ShownColumnSetting {
    name!: string;
    type!: string;
    static createFrom(source: Source = {}) {
      return new ShownColumnSetting(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.name = s["name"] as string;
      this.type = s["type"] as string;
    }
  }

  export class OverviewSettings {
    content!: string;
    aggregation!: string;
    percentage!: boolean;
    decimals!: boolean;
    negatives!: boolean;
    static createFrom(source: Source = {}) {
      return new OverviewSettings(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.content = s["content"] as string;
      this.aggregation = s["aggregation"] as string;
      this.percentage = s["percentage"] as boolean;
      this.decimals = s["decimals"] as boolean;
      this.negatives = s["negatives"] as boolean;
    }
  }

  export class KpiViewSettings {
    id!: string;
    x!: number;
    y!: number;
    column!: string;
    aggregation!: string;
    percentage!: boolean;
    decimals!: boolean;
    negatives!: boolean;
    static createFrom(source: Source = {}) {
      return new KpiViewSettings(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.id = s["id"] as string;
      this.x = s["x"] as number;
      this.y = s["y"] as number;
      this.column = s["column"] as string;
      this.aggregation = s["aggregation"] as string;
      this.percentage = s["percentage"] as boolean;
      this.decimals = s["decimals"] as boolean;
      this.negatives = s["negatives"] as boolean;
    }
  }

  export class CrossTableSettings {
    vertical!: string;
    horizontal!: string;
    content!: string;
    aggregation!: string;
    percentage!: boolean;
    decimals!: boolean;
    static createFrom(source: Source = {}) {
      return new CrossTableSettings(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.vertical = s["vertical"] as string;
      this.horizontal = s["horizontal"] as string;
      this.content = s["content"] as string;
      this.aggregation = s["aggregation"] as string;
      this.percentage = s["percentage"] as boolean;
      this.decimals = s["decimals"] as boolean;
    }
  }

  export class CategorizationABCColorSetting {
    x!: number;
    y!: number;
    color!: string;
    static createFrom(source: Source = {}) {
      return new CategorizationABCColorSetting(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.x = s["x"] as number;
      this.y = s["y"] as number;
      this.color = s["color"] as string;
    }
  }

  export class CategorizationSettings {
    categorization!: string;
    abc_colors!: CategorizationABCColorSetting[] | null;
    master_categorization!: string;
    static createFrom(source: Source = {}) {
      return new CategorizationSettings(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.categorization = s["categorization"] as string;
      this.abc_colors = convertValues(s["abc_colors"], CategorizationABCColorSetting) as
        | CategorizationABCColorSetting[]
        | null;
      this.master_categorization = s["master_categorization"] as string;
    }
  }

  export class FixedSlicerSetting {
    column!: string;
    type!: string;
    static createFrom(source: Source = {}) {
      return new FixedSlicerSetting(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.column = s["column"] as string;
      this.type = s["type"] as string;
    }
  }

  export class AdjustmentColumn {
    name!: string;
    orig_name!: string;
    kpi!: Record<string, unknown> | null;
    slider_config!: Record<string, unknown> | null;
    static createFrom(source: Source = {}) {
      return new AdjustmentColumn(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.name = s["name"] as string;
      this.orig_name = s["orig_name"] as string;
      this.kpi = s["kpi"] as Record<string, unknown> | null;
      this.slider_config = s["slider_config"] as Record<string, unknown> | null;
    }
  }

  export class SimulationSettings {
    adjustment_columns!: AdjustmentColumn[] | null;
    kpi_setups!: Array<Record<string, unknown>> | null;
    primary_adjustment_column_to_edit!: string;
    secondary_adjustment_column_to_edit!: string;
    static createFrom(source: Source = {}) {
      return new SimulationSettings(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.adjustment_columns = convertValues(s["adjustment_columns"], AdjustmentColumn) as AdjustmentColumn[] | null;
      this.kpi_setups = s["kpi_setups"] as Array<Record<string, unknown>> | null;
      this.primary_adjustment_column_to_edit = s["primary_adjustment_column_to_edit"] as string;
      this.secondary_adjustment_column_to_edit = s["secondary_adjustment_column_to_edit"] as string;
    }
  }
}

export namespace app {
  export class LumexSetupInfo {
    id!: string;
    name!: string;
    static createFrom(source: Source = {}) {
      return new LumexSetupInfo(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      this.id = s["id"] as string;
      this.name = s["name"] as string;
    }
  }

  /** The open project's settings, members named as the setting keys. */
  export class ProjectSettings {
    [key: string]: unknown;
    ActiveCategorizationSetting?: string;
    ActiveTabSetting?: string;
    ConnectedBucket?: string;
    ConnectedOrgID?: string;
    E2EImportedDateTime?: string;
    OverviewSettings?: settings.OverviewSettings | null;
    KpiViewSettings?: settings.KpiViewSettings[] | null;
    CrossTableSettings?: settings.CrossTableSettings | null;
    FixedSlicersSettings?: settings.FixedSlicerSetting[] | null;
    ShownColumnsSetting?: settings.ShownColumnSetting[] | null;
    CategorizationSettings?: settings.CategorizationSettings[] | null;
    SimulationSettings?: settings.SimulationSettings | null;
    ImportDateFormat?: string;
    ImportDecimalSeparator?: string;
    ImportEncoding?: string;
    ImportFieldDelimiter?: string;
    ImportFileType?: string;
    ImportSheetName?: string;
    ImportTextQualifier?: string;
    ImportThousandSeparator?: string;
    ImportedFilename?: string;
    ImportedDateTime?: string;
    ImportedFileModifiedDateTime?: string;
    static createFrom(source: Source = {}) {
      return new ProjectSettings(source);
    }
    constructor(source: Source = {}) {
      const s = parse(source);
      Object.assign(this, s);
      this.OverviewSettings = convertValues(s["OverviewSettings"], settings.OverviewSettings) as
        | settings.OverviewSettings
        | null;
      this.KpiViewSettings = convertValues(s["KpiViewSettings"], settings.KpiViewSettings) as
        | settings.KpiViewSettings[]
        | null;
      this.CrossTableSettings = convertValues(s["CrossTableSettings"], settings.CrossTableSettings) as
        | settings.CrossTableSettings
        | null;
      this.FixedSlicersSettings = convertValues(s["FixedSlicersSettings"], settings.FixedSlicerSetting) as
        | settings.FixedSlicerSetting[]
        | null;
      this.ShownColumnsSetting = convertValues(s["ShownColumnsSetting"], settings.ShownColumnSetting) as
        | settings.ShownColumnSetting[]
        | null;
      this.CategorizationSettings = convertValues(s["CategorizationSettings"], settings.CategorizationSettings) as
        | settings.CategorizationSettings[]
        | null;
      this.SimulationSettings = convertValues(s["SimulationSettings"], settings.SimulationSettings) as
        | settings.SimulationSettings
        | null;
      for (const key of Object.keys(this)) if (this[key] === undefined) delete this[key];
    }
  }
}
