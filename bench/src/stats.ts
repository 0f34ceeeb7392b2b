// Figures of repeated runs and the one table `make bench` prints.

export interface Figure {
  median: number;
  min: number;
  max: number;
  runs: number;
}

export function figure(values: readonly number[]): Figure | null {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return null;
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  return { median, min: sorted[0], max: sorted[sorted.length - 1], runs: sorted.length };
}

/** A limit the median is held against: at most (or below) `limit`, in the row's unit. */
export interface Budget {
  limit: number;
  strict?: boolean;
  text: string;
}

export interface Row {
  section: string;
  name: string;
  unit: string;
  figure: Figure | null;
  /** Why there is no figure, or a remark printed under the table. */
  note?: string;
  budget?: Budget;
  digits?: number;
}

export function verdict(row: Row): string {
  if (!row.budget || !row.figure) return "";
  const { limit, strict } = row.budget;
  const within = strict ? row.figure.median < limit : row.figure.median <= limit;
  return within ? "ok" : "MISSED";
}

function number(value: number, digits: number): string {
  return value.toFixed(digits);
}

function pad(text: string, width: number, right = false): string {
  const length = [...text].length;
  if (length >= width) return text;
  return right ? " ".repeat(width - length) + text : text + " ".repeat(width - length);
}

export function table(rows: readonly Row[]): string {
  const header = ["measure", "median", "min", "max", "unit", "n", "budget", ""];
  const right = [false, true, true, true, false, true, false, false];
  const cells = rows.map((row) => {
    const digits = row.digits ?? 1;
    const f = row.figure;
    return [
      `  ${row.name}`,
      f ? number(f.median, digits) : "n/a",
      f ? number(f.min, digits) : "",
      f ? number(f.max, digits) : "",
      row.unit,
      f ? String(f.runs) : "",
      row.budget?.text ?? "",
      verdict(row),
    ];
  });
  const widths = header.map((h, i) => Math.max(h.length, ...cells.map((c) => [...c[i]].length)));
  const line = (c: string[]) =>
    c
      .map((text, i) => pad(text, widths[i], right[i]))
      .join("  ")
      .trimEnd();
  const out = [line(header), widths.map((w) => "-".repeat(w)).join("  ")];
  rows.forEach((row, i) => {
    if (i === 0 || rows[i - 1].section !== row.section) out.push(row.section);
    out.push(line(cells[i]));
  });
  const notes = rows.filter((r) => r.note).map((r) => `  ${r.section} / ${r.name}: ${r.note}`);
  if (notes.length > 0) out.push("", "notes:", ...notes);
  return out.join("\n");
}

/** Every figure held against a budget, once more in one place: the run's verdicts at a glance. */
export function budgetTable(rows: readonly Row[]): string {
  const held = rows.filter((row) => row.budget);
  const cells = held.map((row) => [
    `  ${row.section.split(" ")[0]} ${row.name.trim()}`,
    row.figure ? `${number(row.figure.median, row.digits ?? 1)} ${row.unit}`.trimEnd() : "n/a",
    row.budget?.text ?? "",
    row.figure ? verdict(row) : "n/a",
  ]);
  const header = ["budget", "median", "limit", "verdict"];
  const widths = header.map((h, i) => Math.max(h.length, ...cells.map((c) => [...c[i]].length)));
  const line = (c: string[]) =>
    c
      .map((text, i) => pad(text, widths[i], i === 1))
      .join("  ")
      .trimEnd();
  const missed = held.filter((row) => verdict(row) === "MISSED").length;
  return [
    "budgets:",
    line(header),
    widths.map((w) => "-".repeat(w)).join("  "),
    ...cells.map(line),
    `  ${held.length - missed} of ${held.length} within budget`,
  ].join("\n");
}
