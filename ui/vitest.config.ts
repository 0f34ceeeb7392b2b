import { defineConfig } from "vitest/config";

// Four layers: pure functions (run under the time zones listed in scripts/test), the store
// against a real devhost and SQLite file, the page in Debian's Chromium against the devhost, and
// the page in Chromium through the Windows zefko.exe under Wine and the WebView2 stand-in (run
// by ctest -L windows inside scripts/wine-session).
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
          exclude: ["e2e/wine/**"],
          testTimeout: 60_000,
          hookTimeout: 60_000,
          fileParallelism: false,
        },
      },
      {
        test: {
          name: "wine",
          include: ["e2e/wine/**/*.test.ts"],
          // The program answers through Wine and the relay: give each poll a few seconds.
          expect: { poll: { timeout: 5_000 } },
          testTimeout: 90_000,
          hookTimeout: 120_000,
          fileParallelism: false,
        },
      },
    ],
  },
});
