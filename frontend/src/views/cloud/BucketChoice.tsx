// Choosing a datasource: a consultant first picks the organization, then one of its buckets.

import { Typography } from "@mui/material";
import type { app } from "../../bridge/records";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { byName } from "./Remote";

const label = { fontSize: 14, fontWeight: 600 } as const;

export interface BucketChoiceProps {
  consultant: boolean;
  organizations: readonly app.CloudOption[];
  buckets: readonly app.CloudOption[];
  org: string | null;
  bucket: string | null;
  onOrg: (id: string | null) => void;
  onBucket: (id: string | null) => void;
  bucketLabel: string;
  /** Prefix of the two selects' test ids ("-org-select", "-bucket-select"). */
  testId: string;
}

export function BucketChoice(p: BucketChoiceProps) {
  const bucketSelect = (
    <>
      <Typography sx={label}>{p.bucketLabel}</Typography>
      <SearchSelect<string>
        options={byName(p.buckets).map((b) => ({ label: b.name, value: b.id }))}
        value={p.bucket}
        onChange={p.onBucket}
        placeholder="Select Datasource"
        width="100%"
        testId={`${p.testId}-bucket-select`}
      />
    </>
  );
  if (!p.consultant) return bucketSelect;
  return (
    <>
      <Typography sx={label}>Select an Organization</Typography>
      <SearchSelect<string>
        options={byName(p.organizations).map((o) => ({ label: o.name, value: o.id }))}
        value={p.org}
        onChange={p.onOrg}
        placeholder="Select Organization"
        width="100%"
        testId={`${p.testId}-org-select`}
      />
      {p.org !== null && bucketSelect}
    </>
  );
}
