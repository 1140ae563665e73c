// "Open from Skylo": opens the project file stored with a bucket.

import { useEffect, useState } from "react";
import { Box, Typography } from "@mui/material";
import { GetCloudBuckets, GetCloudOrganizations, OpenTulxFromSkylo } from "../../bridge/app";
import type { app } from "../../bridge/records";
import { Modal } from "../../shared/components/Modal";
import { useLatestRequest } from "../../shared/latestRequest";
import { toast } from "../../shared/toast";
import { BucketChoice } from "./BucketChoice";
import { useRemote } from "./Remote";

export interface OpenFromCloudDialogProps {
  open: boolean;
  onClose: () => void;
}

export function OpenFromCloudDialog({ open, onClose }: OpenFromCloudDialogProps) {
  const { account } = useRemote();
  const [organizations, setOrganizations] = useState<app.CloudOption[]>([]);
  const [buckets, setBuckets] = useState<app.CloudOption[]>([]);
  const [org, setOrg] = useState<string | null>(null);
  const [bucket, setBucket] = useState<string | null>(null);
  const [opening, setOpening] = useState(false);
  const bucketRequests = useLatestRequest();
  const consultant = account?.consultant ?? false;
  const member = account?.member ?? false;

  const loadBuckets = (orgId: string) => {
    const isLatest = bucketRequests.start();
    GetCloudBuckets(orgId)
      .then((list) => isLatest() && setBuckets(list ?? []))
      .catch(() => isLatest() && toast.error("Failed to load datasources"));
  };

  useEffect(() => {
    if (!open || !account) return;
    setOrg(null);
    setBucket(null);
    setBuckets([]);
    if (account.consultant) {
      GetCloudOrganizations()
        .then((list) => setOrganizations(list ?? []))
        .catch(() => toast.error("Failed to load organizations"));
    } else if (account.member) {
      loadBuckets("");
    }
    // loadBuckets only starts a request.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, account]);

  const chooseOrg = (value: string | null) => {
    setOrg(value);
    setBucket(null);
    setBuckets([]);
    if (value !== null) loadBuckets(value);
  };

  const openProject = async () => {
    if (bucket === null) return;
    const name = buckets.find((b) => b.id === bucket)?.name || "project";
    setOpening(true);
    onClose();
    try {
      await OpenTulxFromSkylo(bucket, name, consultant ? (org ?? "") : "");
    } catch {
      toast.error("Failed to open project from Skylo");
    } finally {
      setOpening(false);
    }
  };

  let content;
  if (consultant || member) {
    content = (
      <BucketChoice
        consultant={consultant}
        organizations={organizations}
        buckets={buckets}
        org={org}
        bucket={bucket}
        onOrg={chooseOrg}
        onBucket={setBucket}
        bucketLabel="Select a Datasource"
        testId="open-cloud"
      />
    );
  } else {
    content = (
      <Typography sx={{ fontSize: 14, fontStyle: "italic" }}>
        You must be in an organization or a consultant to use this feature.
      </Typography>
    );
  }

  return (
    <Modal
      open={open}
      onClose={onClose}
      title="Open from Skylo"
      testId="open-from-cloud-dialog"
      action={{ text: "Open", onClick: () => void openProject(), disabled: bucket === null || opening }}
    >
      <Box sx={{ display: "flex", flexDirection: "column", gap: 1 }}>{content}</Box>
    </Modal>
  );
}
