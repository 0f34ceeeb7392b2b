// Reads the builders' markup back into elements, so that tests can look at structure, data
// attributes and text rather than at the exact string. The builders write well-formed markup
// with quoted attributes; this reads exactly that, and throws on anything else.

export interface MarkupElement {
  tag: string;
  attributes: Record<string, string>;
  children: MarkupElement[];
  /** The element's text, its descendants' included, with entities left as written. */
  text: string;
}

const VOID = new Set(["input", "br", "img"]);
const TOKEN = /<\/([a-z0-9]+)>|<([a-z0-9]+)((?:\s+[a-z-]+(?:="[^"]*")?)*)\s*>|([^<]+)/gy;
const ATTRIBUTE = /([a-z-]+)(?:="([^"]*)")?/g;

export function parseMarkup(markup: string): MarkupElement[] {
  const root: MarkupElement = { tag: "", attributes: {}, children: [], text: "" };
  const open: MarkupElement[] = [root];
  TOKEN.lastIndex = 0;
  while (TOKEN.lastIndex < markup.length) {
    const at = TOKEN.lastIndex;
    const token = TOKEN.exec(markup);
    if (!token) throw new Error(`unreadable markup at ${at}: ${markup.slice(at, at + 40)}`);
    const [, closing, tag, attributeText, text] = token;
    const parent = open[open.length - 1];
    if (text !== undefined) {
      for (const element of open) element.text += text;
    } else if (closing !== undefined) {
      if (parent.tag !== closing) throw new Error(`</${closing}> closes <${parent.tag}> at ${at}`);
      open.pop();
    } else {
      const attributes: Record<string, string> = {};
      for (const [, name, value] of (attributeText ?? "").matchAll(ATTRIBUTE)) attributes[name] = value ?? "";
      const element: MarkupElement = { tag, attributes, children: [], text: "" };
      parent.children.push(element);
      if (!VOID.has(tag)) open.push(element);
    }
  }
  if (open.length !== 1) throw new Error(`<${open[open.length - 1].tag}> is never closed`);
  return root.children;
}

/** Every element of the trees, depth first, that carries the attribute (with this value, if given). */
export function findAll(elements: MarkupElement[], attribute: string, value?: string): MarkupElement[] {
  const found: MarkupElement[] = [];
  const walk = (element: MarkupElement) => {
    const own = element.attributes[attribute];
    if (own !== undefined && (value === undefined || own === value)) found.push(element);
    element.children.forEach(walk);
  };
  elements.forEach(walk);
  return found;
}

export function findOne(elements: MarkupElement[], attribute: string, value?: string): MarkupElement {
  const found = findAll(elements, attribute, value);
  if (found.length !== 1)
    throw new Error(`${found.length} elements with ${attribute}${value ? `="${value}"` : ""}`);
  return found[0];
}

/** The class list of an element. */
export function classes(element: MarkupElement): string[] {
  return (element.attributes.class ?? "").split(" ").filter((c) => c !== "");
}
