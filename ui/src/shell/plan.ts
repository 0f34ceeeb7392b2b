import { call } from "./bridge";

/** What an import did: the tasks added, and the lines whose task the plan already held. */
export interface ImportReport {
  added: number;
  present: number;
}

/**
 * Imports the Markdown plan at `path`, which must be the file just chosen in the open dialog.
 * A file that is no plan fails with the reason, written for the person, as the error's message.
 */
export function importPlanFile(path: string): Promise<ImportReport> {
  return call<ImportReport>("plan.import", { path });
}
