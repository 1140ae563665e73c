import { useState } from "react";
import { Box, IconButton, Popover, TextField, Typography } from "@mui/material";
import CloseIcon from "@mui/icons-material/Close";
import ChatBubbleOutlineIcon from "@mui/icons-material/ChatBubbleOutline";
import { Button } from "../shared/components/Button";
import { sendFeedback } from "../shared/feedback";
import { toast } from "../shared/toast";

/** The feedback button and its form, anchored below it on the right. */
export function FeedbackButton() {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [text, setText] = useState("");
  const close = () => setAnchor(null);
  const send = () => {
    const message = text;
    setText("");
    close();
    sendFeedback(message).then(
      () => toast.success("Thank you for the feedback", { placement: "top-right", icon: "brand" }),
      () => toast.error("Failed to send feedback", { placement: "top-right" }),
    );
  };
  return (
    <>
      <IconButton aria-label="Feedback" title="Feedback" onClick={(e) => setAnchor(e.currentTarget)} size="small">
        <ChatBubbleOutlineIcon fontSize="small" />
      </IconButton>
      <Popover
        open={anchor !== null}
        anchorEl={anchor}
        onClose={close}
        anchorOrigin={{ vertical: "bottom", horizontal: "right" }}
        transformOrigin={{ vertical: "top", horizontal: "right" }}
      >
        <Box sx={{ p: 2, width: 340, display: "flex", flexDirection: "column", gap: 1 }}>
          <Box sx={{ display: "flex", alignItems: "center" }}>
            <Typography sx={{ fontSize: 12, fontWeight: 700, flex: 1, textTransform: "uppercase" }}>
              Feedback
            </Typography>
            <IconButton size="small" aria-label="Close" onClick={close}>
              <CloseIcon fontSize="small" />
            </IconButton>
          </Box>
          <Typography sx={{ fontSize: 14 }}>What's working well? What could be better?</Typography>
          <TextField
            multiline
            rows={4}
            placeholder="Please write it here"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <Box sx={{ display: "flex", justifyContent: "flex-end", gap: 1 }}>
            <Button onClick={close}>Maybe later</Button>
            <Button variant="primary" disabled={text === ""} onClick={send}>
              Send feedback
            </Button>
          </Box>
        </Box>
      </Popover>
    </>
  );
}
