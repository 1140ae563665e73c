// "Connect Datasource": connects the open project to a bucket of an organisation.

import { useEffect, useRef, useState } from "react";
import { Box, Typography } from "@mui/material";
import { Modal } from "../../shared/components/Modal";
import { useSettings } from "../../state/Settings";
import { BucketChoice } from "./BucketChoice";
import { useRemote } from "./Remote";

export interface ConnectDialogProps {
  open: boolean;
  onClose: () => void;
}

export function ConnectDialog({ open, onClose }: ConnectDialogProps) {
  const remote = useRemote();
  const { updateSetting } = useSettings();
  const [org, setOrg] = useState<string | null>(null);
  const [bucket, setBucket] = useState<string | null>(null);
  const consultant = remote.account?.consultant ?? false;
  const member = remote.account?.member ?? false;
  // What the user chose stays until the dialog closes, whatever settings arrive meanwhile.
  const chosen = useRef(false);

  useEffect(() => {
    if (open) chosen.current = false;
  }, [open]);

  useEffect(() => {
    if (!open || chosen.current) return;
    setOrg(remote.connectedOrganization || null);
    setBucket(remote.connectedBucket || null);
    if (consultant && remote.connectedOrganization !== "") void remote.loadBuckets(remote.connectedOrganization);
    // Opening, or the stored connection arriving, starts the choice afresh.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, remote.connectedOrganization, remote.connectedBucket]);

  const chooseOrg = (value: string | null) => {
    chosen.current = true;
    setOrg(value);
    setBucket(null);
    if (value !== null) void remote.loadBuckets(value);
  };

  const chooseBucket = (value: string | null) => {
    chosen.current = true;
    setBucket(value);
  };

  // A failed write has been shown; the dialog stays open with the user's choice.
  const save = async () => {
    if (consultant && !(await updateSetting("ConnectedOrgID", org ?? ""))) return;
    if (!(await updateSetting("ConnectedBucket", bucket ?? ""))) return;
    onClose();
  };

  const choice = (
    <BucketChoice
      consultant={consultant}
      organizations={remote.organizations}
      buckets={remote.buckets}
      org={org}
      bucket={bucket}
      onOrg={chooseOrg}
      onBucket={chooseBucket}
      bucketLabel="Select a Datasource to connect"
      testId="connect"
    />
  );

  let content;
  if (consultant) {
    content = choice;
  } else if (!member) {
    content = (
      <Typography sx={{ fontSize: 14, fontStyle: "italic" }}>
        You must be in an Organization to use this feature.
      </Typography>
    );
  } else if (remote.buckets.length === 0) {
    content = <Typography sx={{ fontSize: 14 }}>No Datasources available for connection.</Typography>;
  } else {
    content = choice;
  }

  return (
    <Modal
      open={open}
      onClose={onClose}
      title="Connect Datasource"
      testId="connect-dialog"
      action={{ text: "Save", onClick: () => void save() }}
    >
      <Box sx={{ display: "flex", flexDirection: "column", gap: 1 }}>{content}</Box>
    </Modal>
  );
}
