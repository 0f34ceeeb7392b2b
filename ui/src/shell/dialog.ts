import { call } from "./bridge";

interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The system's save dialog: the chosen path, or null when the user cancels. */
export function save(options: { defaultPath: string; filters: DialogFilter[] }): Promise<string | null> {
  return call<string | null>("dialog.save", { ...options });
}

/** The system's open dialog for one existing file: its path, or null when the user cancels. */
export function open(options: { filters: DialogFilter[] }): Promise<string | null> {
  return call<string | null>("dialog.open", { ...options });
}
