/** The element the page renders into and on which every input handler listens. */
export function rootElement(): HTMLElement {
  const root = document.getElementById("app");
  if (!root) throw new Error("the page has no #app element");
  return root;
}
