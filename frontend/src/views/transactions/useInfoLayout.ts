import { useEffect } from "react";
import type { settings as rec } from "../../bridge/records";
import { useSettings } from "../../frame/providers/Settings";
import type { InfoLayout } from "../../domain/transactionItem";

/** The information settings; on first use the left list takes the data grid's shown columns. */
export function useInfoLayout(): {
  info: rec.InfoViewSettings | undefined;
  layout: InfoLayout;
  write(patch: Partial<rec.InfoViewSettings>): Promise<void>;
} {
  const { settings, updateInfoViewSettings } = useSettings();
  const info = settings?.InfoViewSettings;
  const shown = settings?.ShownColumnsSetting;
  const write = (patch: Partial<rec.InfoViewSettings>) => updateInfoViewSettings({ ...(info ?? {}), ...patch });
  const unset = !!settings && (info?.shown_columns_left === null || info?.shown_columns_left === undefined);
  useEffect(() => {
    if (!unset) return;
    void updateInfoViewSettings({
      ...(info ?? {}),
      shown_columns_left: (shown ?? []).map((c) => c.name),
      shown_columns_right: info?.shown_columns_right ?? [],
    });
  }, [unset]);
  return {
    info,
    layout: { left: info?.shown_columns_left ?? [], right: info?.shown_columns_right ?? [] },
    write,
  };
}
