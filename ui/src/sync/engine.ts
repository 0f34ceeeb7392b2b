// One sync run: what changed on the server since the stored token (or by ETags), merged task by
// task with what changed here, then what changed only here sent. Every write to the server is
// conditional (If-Match / If-None-Match: *); a precondition that fails means someone wrote in
// between: the task is fetched again and merged again.
import { getTask, listAllTasks, putTask } from "../store";
import { deleteTask, newTaskId, nextOrderIndex } from "../store/tasks";
import type { CalDavClient, CollectionChanges, ServerObject } from "./caldav";
import { fieldsOf, sameFields, type TaskFields } from "./fields";
import { mergeTask } from "./merge";
import {
  getSyncToken,
  loadItems,
  localChangeTimes,
  putItem,
  removeItem,
  type SyncItem,
  setSyncToken,
} from "./store";
import { completeFields, newTaskFields, readTodo, writeTodo } from "./todo";

export interface SyncCounts {
  /** Tasks changed here from the server's side. */
  received: number;
  /** Objects written to or deleted from the server. */
  sent: number;
  /** Titles kept as tasks of their own after a conflict. */
  conflicts: number;
}

const MULTIGET_BATCH = 100;
// A task written by someone else between our read and our write is merged again, a few times.
const MAX_ATTEMPTS = 4;

interface Server {
  fields: TaskFields;
  read: NonNullable<ReturnType<typeof readTodo>>;
  object: ServerObject;
}

export class SyncRun {
  readonly counts: SyncCounts = { received: 0, sent: 0, conflicts: 0 };
  private items = new Map<string, SyncItem>();
  private byUrl = new Map<string, SyncItem>();
  private changeTimes = new Map<string, number>();
  private readonly done = new Set<string>();

  constructor(
    private readonly client: CalDavClient,
    private readonly calendar: string,
    private readonly now: () => number = Date.now,
  ) {}

  async run(): Promise<SyncCounts> {
    this.items = await loadItems();
    for (const item of this.items.values()) this.byUrl.set(item.url, item);
    this.changeTimes = await localChangeTimes();

    const token = await getSyncToken();
    const changes = await this.serverChanges(token);
    // Objects whose ETag is the one we hold are our own writes or already merged.
    const toFetch = [...changes.changed]
      .filter(([url, etag]) => {
        const item = this.byUrl.get(url);
        return item === undefined || item.etag === null || etag === null || item.etag !== etag;
      })
      .map(([url]) => url);
    for (let i = 0; i < toFetch.length; i += MULTIGET_BATCH) {
      for (const object of await this.client.multiget(this.calendar, toFetch.slice(i, i + MULTIGET_BATCH))) {
        await this.reconcileObject(object);
      }
    }
    const removed = new Set(changes.removed);
    if (changes.complete) {
      for (const url of this.byUrl.keys()) if (!changes.changed.has(url)) removed.add(url);
    }
    for (const url of removed) {
      const item = this.byUrl.get(url);
      if (item && !this.done.has(item.id)) await this.reconcile(item.id, null);
    }
    await this.sendLocalChanges();
    // Stored last: were the run cut short, the next one starts from the old token again.
    await setSyncToken(changes.token);
    return this.counts;
  }

  private async serverChanges(token: string | null): Promise<CollectionChanges> {
    if (token !== null) {
      const since = await this.client.syncCollection(this.calendar, token);
      if (since) return since;
    }
    return (
      (await this.client.syncCollection(this.calendar, null)) ?? (await this.client.listEtags(this.calendar))
    );
  }

  private serverOf(object: ServerObject, known: TaskFields | null): Server | null {
    const read = readTodo(object.data);
    if (!read) return null;
    const fields = known ? completeFields(read.fields, known) : newTaskFields(read.fields, this.now(), 0);
    return { fields, read, object };
  }

  private async reconcileObject(object: ServerObject): Promise<void> {
    const read = readTodo(object.data);
    // Not a to-do (an event in a shared calendar): not ours to show.
    if (!read) return;
    const item = this.items.get(read.uid) ?? this.byUrl.get(object.url);
    if (item && item.url !== object.url) {
      // The same UID at a second address: the first one stays the task's.
      return;
    }
    await this.reconcile(read.uid, object);
  }

  /** Merges one task with the server's copy (null: gone there) and writes both sides. */
  private async reconcile(id: string, object: ServerObject | null, attempt = 1): Promise<void> {
    this.done.add(id);
    const item = this.items.get(id) ?? null;
    const task = await getTask(id);
    const local = task ? fieldsOf(task) : null;
    const base = item?.base ?? null;
    let server: Server | null = null;
    if (object) {
      server = this.serverOf(object, base ?? local);
      if (!server) return;
      if (!base && !local) {
        server.fields.orderIndex =
          server.read.fields.orderIndex ?? (await nextOrderIndex(server.fields.date)) + 1;
      }
    }
    const merged = mergeTask({
      base,
      local,
      server: server?.fields ?? null,
      localChangedAt: this.changeTimes.get(id) ?? null,
      serverChangedAt: server?.read.changedAt ?? null,
    });
    const url = object?.url ?? item?.url ?? this.urlFor(id);

    if (merged.fields === null) {
      if (task) {
        await deleteTask(id);
        this.counts.received++;
      }
      if (object) {
        const deleted = await this.client.delete(url, object.etag);
        if (deleted === "conflict" && attempt < MAX_ATTEMPTS) return this.retry(id, url, attempt);
        this.counts.sent++;
      }
      await this.forget(id);
      return;
    }

    const fields = merged.fields;
    if (!local || !sameFields(local, fields)) {
      await putTask({ id, ...fields });
      this.counts.received++;
    }
    let etag = object?.etag ?? null;
    let ics = object?.data ?? item?.ics ?? null;
    if (!server || !sameFields(server.fields, fields)) {
      const text = writeTodo(object ? object.data : null, id, fields, server?.fields ?? null, this.now());
      const written = await this.client.put(url, text, object ? object.etag : null);
      if (written === "conflict") {
        if (attempt < MAX_ATTEMPTS) return this.retry(id, url, attempt);
        return;
      }
      etag = written.etag;
      ics = text;
      this.counts.sent++;
    }
    await this.remember({ id, url, etag, base: fields, ics: ics ?? "" });
    if (merged.extraTitle !== null) await this.addExtraTask(merged.extraTitle, fields);
  }

  private async retry(id: string, url: string, attempt: number): Promise<void> {
    const current = await this.client.get(url);
    await this.reconcile(id, current, attempt + 1);
  }

  /** Sends what changed only here: new tasks, edited ones, deleted ones. */
  private async sendLocalChanges(): Promise<void> {
    const tasks = await listAllTasks();
    const present = new Set<string>();
    for (const task of tasks) {
      present.add(task.id);
      if (this.done.has(task.id)) continue;
      const item = this.items.get(task.id);
      if (item && item.etag !== null && sameFields(item.base, fieldsOf(task))) continue;
      await this.sendOne(task.id, item);
    }
    for (const item of [...this.items.values()]) {
      if (present.has(item.id) || this.done.has(item.id)) continue;
      await this.sendOne(item.id, item);
    }
  }

  private async sendOne(id: string, item: SyncItem | undefined): Promise<void> {
    this.done.add(id);
    if (!item) {
      // New here: written only where nothing exists yet; else someone made it already.
      const task = await getTask(id);
      if (!task) return;
      const url = this.urlFor(id);
      const text = writeTodo(null, id, fieldsOf(task), null, this.now());
      const written = await this.client.put(url, text, null);
      if (written === "conflict") return this.retry(id, url, 1);
      this.counts.sent++;
      await this.remember({ id, url, etag: written.etag, base: fieldsOf(task), ics: text });
      return;
    }
    if (item.etag === null) return this.retry(id, item.url, 1);
    // The server's copy is the one we last saw: merge against it, write with its ETag.
    await this.reconcile(id, { url: item.url, etag: item.etag, data: item.ics });
  }

  private async addExtraTask(title: string, like: TaskFields): Promise<void> {
    const id = newTaskId();
    const orderIndex = (await nextOrderIndex(like.date)) + 1;
    await putTask({ ...like, id, title, orderIndex, createdAt: this.now() });
    this.counts.conflicts++;
    this.counts.received++;
    await this.sendOne(id, undefined);
  }

  private urlFor(id: string): string {
    return new URL(`${encodeURIComponent(id)}.ics`, this.calendar).href;
  }

  private async remember(item: SyncItem): Promise<void> {
    const old = this.items.get(item.id);
    if (old) this.byUrl.delete(old.url);
    this.items.set(item.id, item);
    this.byUrl.set(item.url, item);
    await putItem(item);
  }

  private async forget(id: string): Promise<void> {
    const old = this.items.get(id);
    if (old) this.byUrl.delete(old.url);
    this.items.delete(id);
    await removeItem(id);
  }
}
