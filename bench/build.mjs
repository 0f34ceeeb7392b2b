// Builds the benchmark's two bundles with the page's own Vite (ui/node_modules): the driver that
// runs under Node, and the code that is injected into the planner's page.
//   node bench/build.mjs TOP OUT
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [top, out] = process.argv.slice(2);
if (!top || !out) {
  console.error("usage: node bench/build.mjs TOP OUT");
  process.exit(2);
}
const require = createRequire(join(top, "ui", "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const root = join(top, "bench");
const common = { configFile: false, root, logLevel: "warn" };

await build({
  ...common,
  build: {
    outDir: out,
    emptyOutDir: false,
    minify: false,
    target: "es2022",
    lib: {
      entry: join(root, "page", "inpage.ts"),
      formats: ["iife"],
      name: "zefkoBenchPage",
      fileName: () => "inpage.js",
    },
  },
});

await build({
  ...common,
  build: {
    outDir: out,
    emptyOutDir: false,
    minify: false,
    target: "node20",
    ssr: join(root, "src", "main.ts"),
    rollupOptions: { output: { entryFileNames: "bench.mjs", format: "es" } },
  },
});
