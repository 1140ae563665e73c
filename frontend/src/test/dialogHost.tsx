// Test helpers: the frame's dialog host drawn with a loaded project, and a menu event sent to it.

import { screen, waitFor } from "@testing-library/react";
import { expect } from "vitest";
import { DialogHost } from "../frame/DialogHost";
import { ToastArea } from "../shared/components/ToastArea";
import type { FakeBridge } from "./fakeBridge";
import { renderLoaded } from "./screen";

export function renderDialogHost() {
  renderLoaded(
    "/data",
    <>
      <DialogHost />
      <ToastArea />
    </>,
  );
}

/** Sends the event until the host, once the project's settings are in, shows the dialog. */
export async function openFromMenu(bridge: FakeBridge, testId: string, event: string, ...data: unknown[]) {
  await waitFor(() => expect(bridge.callsOf("GetSettings").length).toBeGreaterThan(0));
  await waitFor(() => {
    bridge.fire(event, ...data);
    expect(screen.getByTestId(testId)).toBeInTheDocument();
  });
  return screen.getByTestId(testId);
}
