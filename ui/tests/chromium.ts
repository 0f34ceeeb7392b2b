// Flags for Debian's Chromium in the page tests and the benchmarks. The closed network refuses
// every connection; without these flags Chromium keeps retrying.
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
