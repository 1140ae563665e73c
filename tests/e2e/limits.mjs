// The limit of every wait of the browser steps. A wait ends as soon as its state is there; this
// only ends a hang, so a loaded machine is slow, never wrong.
export const HANG = 180_000;
