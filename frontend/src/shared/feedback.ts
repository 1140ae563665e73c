import { useEffect, useState } from "react";
import { HasAccessKey, SendFeedback } from "../bridge/app";

/** Sends the text to the cloud service through the backend, which adds the access key. */
export function sendFeedback(message: string): Promise<void> {
  return SendFeedback(message);
}

/** Whether the user has stored a cloud access key; false until the backend answers. */
export function useHasAccessKey(): boolean {
  const [has, setHas] = useState(false);
  useEffect(() => {
    let live = true;
    HasAccessKey()
      .then((v) => live && setHas(Boolean(v)))
      .catch(() => live && setHas(false));
    return () => {
      live = false;
    };
  }, []);
  return has;
}
