// The cloud lists the project's dialogs share: the account's facts, its
// organisations and buckets. The backend asks the cloud service, so the access
// key never reaches the page.

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { GetCloudAccount, GetCloudBuckets, GetCloudOrganizations } from "../../bridge/app";
import type { app } from "../../bridge/records";
import { useSettings } from "../../state/Settings";
import { useLatestRequest } from "../../shared/latestRequest";

export interface RemoteState {
  /** null until the backend has answered. */
  account: app.CloudAccount | null;
  organizations: app.CloudOption[];
  buckets: app.CloudOption[];
  connectedOrganization: string;
  connectedBucket: string;
  /** Replaces the bucket options with the buckets of an organisation ("" for the account's own). */
  loadBuckets(org: string): Promise<void>;
}

const RemoteContext = createContext<RemoteState | undefined>(undefined);

/** Options sorted by name in the locale's order. */
export function byName<T extends { name: string }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => a.name.localeCompare(b.name));
}

export function RemoteProvider({ children }: { children: ReactNode }) {
  const { settings } = useSettings();
  const connectedOrganization = settings?.ConnectedOrgID ?? "";
  const connectedBucket = settings?.ConnectedBucket ?? "";
  const [account, setAccount] = useState<app.CloudAccount | null>(null);
  const [organizations, setOrganizations] = useState<app.CloudOption[]>([]);
  const [buckets, setBuckets] = useState<app.CloudOption[]>([]);
  const bucketRequests = useLatestRequest();

  const loadBuckets = useCallback(
    async (org: string) => {
      const isLatest = bucketRequests.start();
      try {
        const list = await GetCloudBuckets(org);
        if (isLatest()) setBuckets(list ?? []);
      } catch (err) {
        console.error("error loading buckets", err);
        if (isLatest()) setBuckets([]);
      }
    },
    [bucketRequests],
  );

  useEffect(() => {
    let live = true;
    GetCloudAccount()
      .then((a) => live && setAccount(a))
      .catch((err) => console.error("error loading the cloud account", err));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!account) return;
    if (account.consultant) {
      GetCloudOrganizations()
        .then((list) => setOrganizations(list ?? []))
        .catch((err) => console.error("error loading organizations", err));
      if (connectedOrganization !== "") void loadBuckets(connectedOrganization);
    } else if (account.member) {
      void loadBuckets("");
    }
  }, [account, connectedOrganization, loadBuckets]);

  const value = useMemo(
    () => ({ account, organizations, buckets, connectedOrganization, connectedBucket, loadBuckets }),
    [account, organizations, buckets, connectedOrganization, connectedBucket, loadBuckets],
  );
  return <RemoteContext.Provider value={value}>{children}</RemoteContext.Provider>;
}

export function useRemote(): RemoteState {
  const v = useContext(RemoteContext);
  if (!v) throw new Error("useRemote outside RemoteProvider");
  return v;
}
