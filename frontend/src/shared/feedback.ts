import { GetExternalApiUrl } from "../bridge/app";

/**
 * The user's cloud access key as the page knows it. No bound operation hands
 * it to the page yet, so it is empty.
 */
export function getAccessKey(): string {
  return "";
}

/** POSTs {"message": text} to the cloud service's feedback address. */
export async function sendFeedback(message: string, accessKey: string): Promise<Response> {
  const base = await GetExternalApiUrl();
  const url = `${base}/api/vexlor/feedback?license_key=${encodeURIComponent(accessKey)}`;
  return fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ message }),
  });
}
