import { call } from "./bridge";

/** Writes UTF-8 text without a byte-order mark, creating or truncating the file. */
export function writeTextFile(path: string, contents: string): Promise<null> {
  return call<null>("fs.writeTextFile", { path, contents });
}
