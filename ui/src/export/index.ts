// The whole plan as one Markdown file: today first, then every other day in date order, then
// the undecided box; written wherever the user chooses in the save dialog.
import { type DayKey, dateOfDayKey, dayKeyOf, mondayIndex, weekdayLabels } from "../calendar";
import { save, writeTextFile } from "../shell";
import { listAllTasks, type Task } from "../store";

export function pad2(value: number): string {
  return value < 10 ? `0${value}` : String(value);
}

function exportTimeText(now: Date): string {
  const date = `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
  return `${date} ${pad2(now.getHours())}:${pad2(now.getMinutes())}`;
}

function weekdayOf(date: Date): string {
  return weekdayLabels[mondayIndex(date)];
}

function todayHeading(day: DayKey): string {
  const date = dateOfDayKey(day);
  return `## 今日（${date.getMonth() + 1}月${date.getDate()}日 ${weekdayOf(date)}）`;
}

function dayHeading(day: DayKey): string {
  const date = dateOfDayKey(day);
  return `## ${date.getFullYear()}年${date.getMonth() + 1}月${date.getDate()}日 ${weekdayOf(date)}`;
}

function itemLine(task: Task): string {
  return `- [${task.completed ? "x" : " "}] ${task.title}`;
}

/** The export text of these tasks (in `listAllTasks` order), its time line showing `now`. */
export function buildExportText(tasks: readonly Task[], today: DayKey, now: Date = new Date()): string {
  const days = new Map<DayKey, Task[]>();
  const undecided: Task[] = [];
  for (const task of tasks) {
    if (task.date === null) {
      undecided.push(task);
      continue;
    }
    const group = days.get(task.date);
    if (group) group.push(task);
    else days.set(task.date, [task]);
  }

  const lines = ["# Zefko — 计划导出", `导出时间：${exportTimeText(now)}`, ""];
  const todays = days.get(today);
  if (todays) lines.push(todayHeading(today), ...todays.map(itemLine), "");
  const others = [...days.keys()].filter((day) => day !== today).sort((a, b) => a - b);
  for (const day of others) lines.push(dayHeading(day), ...(days.get(day) ?? []).map(itemLine), "");
  if (undecided.length > 0) lines.push("## 待定", ...undecided.map((task) => `- ${task.title}`), "");
  return lines.join("\n");
}

export function defaultExportFileName(now: Date = new Date()): string {
  return `Zefko-导出-${now.getFullYear()}${pad2(now.getMonth() + 1)}${pad2(now.getDate())}.md`;
}

/** Never fails: a failure ends the export and goes to the console; cancelling ends it quietly. */
export async function exportPlan(): Promise<void> {
  try {
    const tasks = await listAllTasks();
    // The text is fixed before the dialog opens: it shows the plan as it was when asked for.
    const text = buildExportText(tasks, dayKeyOf(new Date()));
    const defaultPath = defaultExportFileName(new Date());
    const path = await save({ defaultPath, filters: [{ name: "Markdown", extensions: ["md"] }] });
    if (!path) return;
    await writeTextFile(path, text);
  } catch (error) {
    console.error("export failed", error);
  }
}
