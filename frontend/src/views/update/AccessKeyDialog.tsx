// The dialog of the Help menu where the user enters the cloud access key. The
// key goes to the backend, which keeps it; the page never shows it again.

import { useEffect, useState } from "react";
import { useLatestRequest } from "../../shared/latestRequest";
import { Box, TextField, Typography } from "@mui/material";
import { HasAccessKey, SetAccessKey } from "../../bridge/app";
import { EventsOn, PageEvent } from "../../bridge/events";
import { Modal } from "../../shared/components/Modal";
import { errorText } from "../../format/format";
import { toast } from "../../shared/toast";

export interface AccessKeyDialogProps {
  open: boolean;
  onClose: () => void;
}

export function AccessKeyDialog({ open, onClose }: AccessKeyDialogProps) {
  const [key, setKey] = useState("");
  const [stored, setStored] = useState<boolean | null>(null);
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);

  const requests = useLatestRequest();

  useEffect(() => {
    const isLatest = requests.start();
    if (!open) return;
    setKey("");
    setError("");
    HasAccessKey()
      .then((has) => isLatest() && setStored(Boolean(has)))
      .catch(() => isLatest() && setStored(null));
  }, [open, requests]);

  const store = async (value: string, done: string) => {
    setSaving(true);
    setError("");
    try {
      await SetAccessKey(value);
      setKey("");
      toast.success(done);
      onClose();
    } catch (err) {
      setError(errorText(err, "Failed to save the access key"));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      open={open}
      onClose={onClose}
      testId="access-key-dialog"
      title="Skylo access key"
      action={{
        text: "Save",
        onClick: () => void store(key, "Access key saved"),
        disabled: saving || key.trim() === "",
      }}
      secondaryAction={
        stored
          ? { text: "Remove key", onClick: () => void store("", "Access key removed"), disabled: saving }
          : undefined
      }
    >
      <Box sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
        <Typography sx={{ fontSize: 14 }}>
          Enter the access key of your Skylo account. It is kept on this computer, readable by you alone, and is used
          for updates and cloud data.
        </Typography>
        {stored !== null && (
          <Typography sx={{ fontSize: 13 }} data-testid="access-key-state">
            {stored ? "An access key is stored. A new one replaces it." : "No access key is stored yet."}
          </Typography>
        )}
        <TextField
          type="password"
          size="small"
          autoComplete="off"
          placeholder="Access key"
          value={key}
          onChange={(e) => setKey(e.target.value)}
          slotProps={{ htmlInput: { "aria-label": "Access key", spellCheck: false } }}
        />
        {error && (
          <Typography sx={{ fontSize: 13, color: "#dc2626" }} role="alert">
            {error}
          </Typography>
        )}
      </Box>
    </Modal>
  );
}

/** Opens the access key dialog when the Help menu asks for it. */
export function AccessKeyDialogHost() {
  const [open, setOpen] = useState(false);
  useEffect(() => EventsOn(PageEvent.ShowAccessKeyDialog, () => setOpen(true)), []);
  return <AccessKeyDialog open={open} onClose={() => setOpen(false)} />;
}
