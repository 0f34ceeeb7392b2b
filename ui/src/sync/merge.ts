// The three-way merge of one task: the last agreed copy (the base), the local row and the
// server's copy. Nothing typed is lost: a field changed on one side takes that side; a title
// changed on both keeps the server's and adds the local one as a task of its own; done after the
// base on either side stays done; a day changed on both takes the later change (a tie keeps the
// server's); a task deleted on one side and changed on the other comes back with the change.
import { FIELD_NAMES, type FieldName, sameField, sameFields, type TaskFields } from "./fields";

export interface MergeInput {
  /** The last agreed copy; null when this task was never synced. */
  base: TaskFields | null;
  /** null: deleted here (or never here). */
  local: TaskFields | null;
  /** null: deleted on the server (or never there). */
  server: TaskFields | null;
  /** When the local row last changed, ms. */
  localChangedAt: number | null;
  /** The server copy's LAST-MODIFIED (else DTSTAMP), ms. */
  serverChangedAt: number | null;
}

export interface MergeResult {
  /** The task on both sides from now on; null: gone on both. */
  fields: TaskFields | null;
  /** A title typed here that lost to the server's: added as a new task on the merged day. */
  extraTitle: string | null;
}

export function mergeTask(input: MergeInput): MergeResult {
  const { base, local, server } = input;
  if (local === null && server === null) return { fields: null, extraTitle: null };
  if (local === null) {
    // Deleted here: stays deleted unless the server changed it since.
    const keep = base === null || !sameFields(server as TaskFields, base);
    return { fields: keep ? server : null, extraTitle: null };
  }
  if (server === null) {
    const keep = base === null || !sameFields(local, base);
    return { fields: keep ? local : null, extraTitle: null };
  }
  return mergeFields(base, local, server, input.localChangedAt, input.serverChangedAt);
}

type Side = "local" | "server" | "same";

function sideOf(
  name: FieldName,
  base: TaskFields | null,
  local: TaskFields,
  server: TaskFields,
): Side | "both" {
  if (sameField(name, local, server)) return "same";
  if (base !== null && sameField(name, local, base)) return "server";
  if (base !== null && sameField(name, server, base)) return "local";
  return "both";
}

function mergeFields(
  base: TaskFields | null,
  local: TaskFields,
  server: TaskFields,
  localChangedAt: number | null,
  serverChangedAt: number | null,
): MergeResult {
  const out: TaskFields = { ...server };
  let extraTitle: string | null = null;

  // The day: on both sides, the later change wins; a tie (or an unknown time) keeps the server's.
  const dateSide = sideOf("date", base, local, server);
  const laterSide: Side =
    localChangedAt !== null && serverChangedAt !== null && localChangedAt > serverChangedAt
      ? "local"
      : "server";
  const daySide: Side = dateSide === "both" ? laterSide : dateSide;
  const pick = <K extends keyof TaskFields>(name: K, side: Side) => {
    out[name] = (side === "local" ? local : server)[name];
  };
  pick("date", daySide);

  for (const name of FIELD_NAMES) {
    if (name === "date") continue;
    const side = sideOf(name, base, local, server);
    if (side !== "both") {
      pick(name, side);
      continue;
    }
    switch (name) {
      case "title":
        // The server's title stays on the task; the one typed here becomes a task of its own.
        out.title = server.title;
        extraTitle = local.title;
        break;
      case "completed":
        out.completed = local.completed || server.completed;
        break;
      case "originalDate":
      case "orderIndex":
        // They belong to the day: they follow the side whose day was taken.
        pick(name, daySide === "same" ? "server" : daySide);
        break;
      default:
        pick(name, "server");
    }
  }
  return { fields: out, extraTitle };
}
