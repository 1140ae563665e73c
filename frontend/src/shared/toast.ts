// A small toast store: screens call toast.success / toast.error; the toast area draws them.

export type ToastKind = "success" | "error" | "info";
export type ToastPlacement = "bottom-left" | "top-right";

export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  placement: ToastPlacement;
  icon?: "brand";
  duration: number;
}

type Subscriber = (toasts: Toast[]) => void;

let toasts: Toast[] = [];
let nextId = 1;
const subscribers = new Set<Subscriber>();
// Each toast leaves after its duration, whoever draws it and however often it is redrawn.
const timers = new Map<number, ReturnType<typeof setTimeout>>();

function publish() {
  for (const s of subscribers) s(toasts);
}

export interface ToastOptions {
  placement?: ToastPlacement;
  icon?: "brand";
  duration?: number;
}

function push(kind: ToastKind, message: string, options: ToastOptions = {}): number {
  const t: Toast = {
    id: nextId++,
    kind,
    message,
    placement: options.placement ?? "bottom-left",
    icon: options.icon,
    duration: options.duration ?? (kind === "error" ? 8000 : 4000),
  };
  toasts = [...toasts, t];
  timers.set(
    t.id,
    setTimeout(() => toast.dismiss(t.id), t.duration),
  );
  publish();
  return t.id;
}

export const toast = {
  success: (message: string, options?: ToastOptions) => push("success", message, options),
  error: (message: string, options?: ToastOptions) => push("error", message, options),
  info: (message: string, options?: ToastOptions) => push("info", message, options),
  dismiss(id: number) {
    clearTimeout(timers.get(id));
    timers.delete(id);
    toasts = toasts.filter((t) => t.id !== id);
    publish();
  },
  clear() {
    for (const timer of timers.values()) clearTimeout(timer);
    timers.clear();
    toasts = [];
    publish();
  },
  subscribe(s: Subscriber): () => void {
    subscribers.add(s);
    s(toasts);
    return () => subscribers.delete(s);
  },
  current: () => toasts,
};
