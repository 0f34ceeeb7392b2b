/* commitcost: what one committed change costs on this disk in a given journal and sync mode.
 *
 *   commitcost FILE JOURNAL SYNCHRONOUS COUNT
 *
 * Opens the database FILE (a copy: it is changed), sets journal_mode = JOURNAL and synchronous =
 * SYNCHRONOUS, then runs COUNT times the statement a tick runs ("UPDATE tasks SET completed = ?
 * WHERE id = ?", flipping one task), each in its own transaction as the bridge does. Prints
 * "commit MS MS ..." (the wall time of each statement, commit included) and "fsyncs N", the
 * syncs per commit SQLite asked its file-system layer for (files and folders). */

#define _GNU_SOURCE
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static sqlite3_vfs *base;
static int syncs;

/* A file-system layer that only counts syncs: the default one's files (whose method tables differ
 * between databases and journals) with their sync method swapped, and deletions that sync the
 * folder. */
#define KINDS 8
static const sqlite3_io_methods *originals[KINDS];
static sqlite3_io_methods copies[KINDS];
static int kinds;

static int counting_sync(sqlite3_file *file, int flags) {
  ++syncs;
  for (int i = 0; i < kinds; ++i)
    if (file->pMethods == &copies[i]) return originals[i]->xSync(file, flags);
  return SQLITE_IOERR;
}

static int counting_open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *out) {
  (void)vfs;
  int rc = base->xOpen(base, name, file, flags, out);
  if (rc != SQLITE_OK || file->pMethods == NULL) return rc;
  int kind = 0;
  while (kind < kinds && originals[kind] != file->pMethods) ++kind;
  if (kind == KINDS) return rc;
  if (kind == kinds) {
    originals[kind] = file->pMethods;
    copies[kind] = *file->pMethods;
    copies[kind].xSync = counting_sync;
    ++kinds;
  }
  file->pMethods = &copies[kind];
  return rc;
}

static int counting_delete(sqlite3_vfs *vfs, const char *name, int sync_dir) {
  (void)vfs;
  if (sync_dir) ++syncs;
  return base->xDelete(base, name, sync_dir);
}

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int check(sqlite3 *db, int rc, const char *what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return 0;
  fprintf(stderr, "commitcost: %s: %s\n", what, sqlite3_errmsg(db));
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s FILE JOURNAL SYNCHRONOUS COUNT\n", argv[0]);
    return 2;
  }
  const int count = atoi(argv[4]);
  base = sqlite3_vfs_find(NULL);
  static sqlite3_vfs counting;
  counting = *base;
  counting.zName = "counting";
  counting.szOsFile = base->szOsFile;
  counting.xOpen = counting_open;
  counting.xDelete = counting_delete;
  sqlite3_vfs_register(&counting, 1);

  sqlite3 *db = NULL;
  if (check(db, sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, "counting"), "open")) return 1;
  char pragma[128];
  snprintf(pragma, sizeof pragma, "PRAGMA journal_mode = %s", argv[2]);
  if (check(db, sqlite3_exec(db, pragma, NULL, NULL, NULL), pragma)) return 1;
  snprintf(pragma, sizeof pragma, "PRAGMA synchronous = %s", argv[3]);
  if (check(db, sqlite3_exec(db, pragma, NULL, NULL, NULL), pragma)) return 1;

  sqlite3_stmt *pick = NULL, *update = NULL;
  if (check(db, sqlite3_prepare_v2(db, "SELECT id FROM tasks LIMIT 1", -1, &pick, NULL), "prepare") ||
      check(db, sqlite3_step(pick), "select"))
    return 1;
  char id[64] = "";
  snprintf(id, sizeof id, "%s", (const char *)sqlite3_column_text(pick, 0));
  sqlite3_finalize(pick);
  if (check(db, sqlite3_prepare_v2(db, "UPDATE tasks SET completed = ? WHERE id = ?", -1, &update, NULL),
            "prepare"))
    return 1;

  /* One unmeasured commit: the journal mode's own files come into being. */
  int before = 0;
  printf("commit");
  for (int i = -1; i < count; ++i) {
    sqlite3_bind_int(update, 1, i & 1);
    sqlite3_bind_text(update, 2, id, -1, SQLITE_STATIC);
    if (i == 0) before = syncs;
    double start = now_ms();
    if (check(db, sqlite3_step(update), "update")) return 1;
    double ms = now_ms() - start;
    sqlite3_reset(update);
    if (i >= 0) printf(" %.3f", ms);
  }
  printf("\nfsyncs %.2f\n", count > 0 ? (double)(syncs - before) / count : 0.0);
  sqlite3_finalize(update);
  sqlite3_close(db);
  return 0;
}
