import { useEffect } from "react";
import { EventsEmit, EventsOn, PageEvent } from "../../bridge/events";
import { useConfirm } from "../../shared/components/useConfirm";
import { fileName } from "../../format/format";
import { toast } from "../../shared/toast";

/**
 * Tells why a file chosen in the open dialog could not be opened as a project;
 * for a data file it offers to import it as a new project instead.
 */
export function OpenFailedNotice() {
  const { confirm, dialog } = useConfirm({ title: "Open project", confirmText: "Import", declineText: "Cancel" });

  useEffect(
    () =>
      EventsOn(PageEvent.OpenProjectFailed, (path, error, modified) => {
        const file = typeof path === "string" ? path : "";
        const reason = `${fileName(file)} could not be opened as a project: ${String(error)}`;
        if (typeof modified !== "string" || modified === "") {
          toast.error(reason);
          return;
        }
        void confirm(
          <>
            {reason}
            <br />
            Do you want to import it as a new project?
          </>,
        ).then((yes) => {
          if (yes) EventsEmit(PageEvent.OpenImport, file, modified);
        });
      }),
    [confirm],
  );

  return <>{dialog}</>;
}
