import type { settings as rec } from "../../bridge/records";
import { useSettings } from "../../state/Settings";
import type { InfoLayout } from "../../domain/transactionItem";

/** The information settings; a project without a stored layout has the grid's shown columns on the left. */
export function useInfoLayout(): {
  info: rec.InfoViewSettings | undefined;
  layout: InfoLayout;
  write(patch: Partial<rec.InfoViewSettings>): Promise<void>;
} {
  const { settings, updateInfoViewSettings } = useSettings();
  const info = settings?.InfoViewSettings;
  const write = (patch: Partial<rec.InfoViewSettings>) => updateInfoViewSettings({ ...(info ?? {}), ...patch });
  return {
    info,
    layout: { left: info?.shown_columns_left ?? [], right: info?.shown_columns_right ?? [] },
    write,
  };
}
