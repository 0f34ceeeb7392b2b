export type { DayKey } from "./days";
export {
  addDays,
  addMonths,
  carryOverDays,
  carryOverLabel,
  dateOfDayKey,
  dayKeyOf,
  endOfWeek,
  firstOfMonth,
  isoWeekNumber,
  mondayIndex,
  monthGridDays,
  monthGridStart,
  startOfWeek,
  weekdayLabels,
  weekdayShortLabels,
} from "./days";
