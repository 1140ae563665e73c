import { Component, type ErrorInfo, type ReactNode } from "react";
import { Box, TextField, Typography } from "@mui/material";
import { LogError } from "../../bridge/events";
import { Button } from "./Button";
import { sendFeedback } from "../feedback";
import { toast } from "../toast";

interface Props {
  children: ReactNode;
  /** Whether the user has a cloud access key; without one the comment form is not offered. */
  canComment?: boolean;
  name?: string;
}

interface State {
  error: Error | null;
  commentOpen: boolean;
  comment: string;
}

/** Catches a failing screen, logs it to the backend and offers a reload and a comment. */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, commentOpen: false, comment: "" };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(error, info);
    const e = error instanceof Error ? error : new Error(String(error));
    try {
      LogError(`Error in frontend: ${e.name}: ${e.message}`);
    } catch (err) {
      console.error("could not log the error", err);
    }
  }

  private toggleComment = () => this.setState((s) => ({ commentOpen: !s.commentOpen, comment: "" }));

  private send = () => {
    const { canComment } = this.props;
    const { error, comment } = this.state;
    if (!canComment || !error) return;
    const message = `${comment}\n\n${error.message}\n${error.stack ?? ""}`;
    this.setState({ commentOpen: false, comment: "" });
    sendFeedback(message).then(
      () => toast.success("Thank you for the feedback", { icon: "brand" }),
      () => toast.error("Failed to send error feedback"),
    );
  };

  render(): ReactNode {
    const { error, commentOpen, comment } = this.state;
    if (!error) return this.props.children;
    const { canComment, name } = this.props;
    return (
      <Box
        data-testid="error-boundary"
        data-boundary={name}
        sx={{ p: 4, display: "flex", flexDirection: "column", gap: 1.5, alignItems: "flex-start" }}
      >
        <Typography sx={{ fontSize: 28, fontWeight: 700 }}>Something went wrong.</Typography>
        <Typography>If the problem persists, please contact the administrator.</Typography>
        <Box sx={{ display: "flex", gap: 1 }}>
          <Button variant="primary" onClick={() => window.location.reload()}>
            Reload page
          </Button>
          {canComment ? <Button onClick={this.toggleComment}>Comment error</Button> : null}
        </Box>
        {commentOpen && (
          <Box sx={{ display: "flex", flexDirection: "column", gap: 1, width: 420 }}>
            <TextField
              multiline
              rows={4}
              placeholder="Your comment"
              value={comment}
              onChange={(e) => this.setState({ comment: e.target.value })}
            />
            <Box sx={{ display: "flex", gap: 1 }}>
              <Button variant="primary" onClick={this.send}>
                Send
              </Button>
              <Button onClick={this.toggleComment}>Cancel</Button>
            </Box>
          </Box>
        )}
      </Box>
    );
  }
}
