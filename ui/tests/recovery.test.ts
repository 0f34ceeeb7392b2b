// The window's content when the task database cannot be opened, read back as elements: the
// reason for each kind of damage, the snapshot offered or the lack of one, the button's states,
// and every host text escaped.
import { describe, expect, it } from "vitest";
import type { RecoveryReport } from "../src/shell";
import { type RecoveryView, recoveryMarkup, snapshotTime } from "../src/views";
import { type MarkupElement, parseMarkup } from "./markup";

function report(fields: Partial<RecoveryReport> = {}): RecoveryReport {
  return {
    database: "/home/林/.config/com.vornel.desktop/vornel.db",
    problem: "truncated",
    detail: "cannot open: database disk image is malformed",
    snapshot: { name: "vornel-20260317-090000.db", stamp: "20260317-090000", tasks: 12 },
    failing: 0,
    folder: "/home/林/.config/com.vornel.desktop/backups",
    theme: "DeepGray",
    ...fields,
  };
}

function view(fields: Partial<RecoveryView> = {}): RecoveryView {
  return { report: report(), restoring: false, failure: null, ...fields };
}

function byClass(elements: MarkupElement[], name: string): MarkupElement[] {
  const found: MarkupElement[] = [];
  const visit = (element: MarkupElement) => {
    if ((element.attributes.class ?? "").split(" ").includes(name)) found.push(element);
    element.children.forEach(visit);
  };
  elements.forEach(visit);
  return found;
}

function texts(markup: string, name: string): string[] {
  return byClass(parseMarkup(markup), name).map((element) => element.text);
}

describe("recoveryMarkup", () => {
  it.each([
    [1, "not-a-database", "文件里已经不是任务数据"],
    [2, "truncated", "文件不完整"],
    [3, "damaged", "文件有一部分已损坏"],
  ] as const)("%i: names the %s damage in plain words under the title", (_n, problem, reason) => {
    const markup = recoveryMarkup(view({ report: report({ problem }) }));
    expect(texts(markup, "recovery-title")).toEqual(["无法打开任务数据库"]);
    expect(texts(markup, "recovery-reason")[0]).toContain(reason);
  });

  it.each([
    {
      n: 1,
      given: view(),
      offer: "可以恢复到 2026年3月17日 09:00 的快照，其中有 12 项任务；之后的改动无法找回。",
      button: "恢复此快照",
      disabled: false,
    },
    {
      n: 2,
      given: view({ restoring: true }),
      offer: "可以恢复到 2026年3月17日 09:00 的快照，其中有 12 项任务；之后的改动无法找回。",
      button: "正在恢复…",
      disabled: true,
    },
    {
      n: 3,
      given: view({ report: report({ snapshot: null }) }),
      offer: "没有可以恢复的快照。",
      button: null,
    },
    {
      n: 4,
      given: view({ report: report({ snapshot: null, failing: 3 }) }),
      offer: "快照文件夹里的 3 个快照也都已损坏，没有可以恢复的快照。",
      button: null,
    },
  ])("$n: offers what the report holds", ({ given, offer, button, disabled }) => {
    const markup = recoveryMarkup(given);
    expect(texts(markup, "recovery-offer")).toEqual([offer]);
    const buttons = byClass(parseMarkup(markup), "recovery-restore");
    expect(buttons.map((b) => b.text)).toEqual(button === null ? [] : [button]);
    if (button !== null) {
      expect("data-recovery-restore" in buttons[0].attributes).toBe(true);
      expect("disabled" in buttons[0].attributes).toBe(disabled);
    }
    // Where the damaged file lies (no snapshot) or where it will be kept (a restore).
    expect(texts(markup, "recovery-path")).toEqual([
      given.report.snapshot ? given.report.folder : given.report.database,
    ]);
  });

  it("says how many newer snapshots were passed over, and why the last restore failed", () => {
    const markup = recoveryMarkup(
      view({ report: report({ failing: 2 }), failure: "recovery.restore: disk full" }),
    );
    expect(texts(markup, "recovery-note")[0]).toBe("更新的 2 个快照也已损坏，已跳过。");
    expect(texts(markup, "recovery-failure")).toEqual(["恢复失败: recovery.restore: disk full"]);
    expect(texts(recoveryMarkup(view()), "recovery-failure")).toEqual([]);
  });

  it("escapes every text the host gave", () => {
    const markup = recoveryMarkup(
      view({
        report: report({ folder: `/tmp/<b>"a"&'b'`, detail: "<img src=x>" }),
        failure: "<script>",
      }),
    );
    expect(markup).not.toContain("<b>");
    expect(markup).not.toContain("<img");
    expect(markup).not.toContain("<script>");
    expect(texts(markup, "recovery-path")).toEqual(["/tmp/&lt;b&gt;&quot;a&quot;&amp;&#39;b&#39;"]);
  });
});

describe("snapshotTime", () => {
  it.each([
    [1, "20260317-090000", "2026年3月17日 09:00"],
    [2, "20261231-235959", "2026年12月31日 23:59"],
    [3, "2026-03-17", "2026-03-17"],
    [4, "", ""],
  ])("%i: %s → %s", (_n, stamp, shown) => {
    expect(snapshotTime(stamp)).toBe(shown);
  });
});
