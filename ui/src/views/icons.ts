// Inline icons: one path each, filled with the text colour so they follow the theme.

function icon(size: number, path: string, style = ""): string {
  const styleAttr = style ? ` style="${style}"` : "";
  return `<svg viewBox="0 0 24 24" width="${size}" height="${size}"${styleAttr}><path fill="currentColor" d="${path}"/></svg>`;
}

const CHECK_PATH = "M9 16.17L4.83 12 3.41 13.41 9 19 21 7l-1.41-1.42z";

export const menuIcon = icon(16, "M3 18h18v-2H3v2zm0-5h18v-2H3v2zm0-7v2h18V6H3z");
export const closeIcon = icon(
  14,
  "M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z",
);
export const plusIcon = icon(18, "M11 5h2v6h6v2h-6v6h-2v-6H5v-2h6z");
export const checkIcon = icon(18, CHECK_PATH);
export const smallCheckIcon = icon(12, CHECK_PATH, "margin:auto");
export const calendarIcon = icon(
  16,
  "M19 4h-1V2h-2v2H8V2H6v2H5C3.89 4 3.01 4.9 3.01 6L3 20c0 1.1.89 2 2 2h14c1.1 0 2-.9 2-2V6c0-1.1-.9-2-2-2zm0 16H5V10h14v10zm0-12H5V6h14v2z",
);
