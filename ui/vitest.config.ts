import { defineConfig } from "vitest/config";

// Three layers: pure functions (run under the time zones listed in scripts/test), the store
// against a real devhost and SQLite file, and the page in Debian's Chromium against the devhost.
export default defineConfig({
  test: {
    projects: [
      { test: { name: "unit", include: ["tests/**/*.test.ts"], exclude: ["tests/store/**"] } },
      {
        test: {
          name: "store",
          include: ["tests/store/**/*.test.ts"],
          testTimeout: 20_000,
          hookTimeout: 20_000,
        },
      },
      {
        test: {
          name: "e2e",
          include: ["e2e/**/*.test.ts"],
          testTimeout: 60_000,
          hookTimeout: 60_000,
          fileParallelism: false,
        },
      },
    ],
  },
});
