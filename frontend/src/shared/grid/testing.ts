// jsdom lays nothing out: give elements a size so the virtual rows render.
export function fakeLayout(height = 600, width = 1200): () => void {
  const proto = HTMLElement.prototype;
  const props: [string, number][] = [
    ["offsetHeight", height],
    ["offsetWidth", width],
    ["clientHeight", height],
    ["clientWidth", width],
  ];
  const saved = props.map(
    ([name]) =>
      [
        name,
        Object.getOwnPropertyDescriptor(proto, name) ?? Object.getOwnPropertyDescriptor(Element.prototype, name),
      ] as const,
  );
  for (const [name, value] of props) Object.defineProperty(proto, name, { configurable: true, get: () => value });
  return () => {
    for (const [name, d] of saved) {
      if (d) Object.defineProperty(proto, name, d);
      else delete (proto as unknown as Record<string, unknown>)[name];
    }
  };
}
