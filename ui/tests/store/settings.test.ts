import { describe, expect, it } from "vitest";
import { getSetting, loadTheme, putSetting, saveTheme, THEME_NAMES } from "../../src/store";
import { exec, rows, useFreshHost } from "./host";

describe("settings", () => {
  const host = useFreshHost();

  it("yields none for a key without a row", async () => {
    expect(await getSetting("window_geom")).toBeNull();
  });

  it("keeps one row per key, holding the last value", async () => {
    await putSetting("window_layout_version", "3");
    await putSetting("window_layout_version", "4");
    expect(await getSetting("window_layout_version")).toBe("4");
    const stored = await rows(host(), "SELECT key, value FROM settings WHERE key = ?", [
      "window_layout_version",
    ]);
    expect(stored).toEqual([{ key: "window_layout_version", value: "4" }]);
  });

  it("stores keys and values with quotes and statement text as plain text", async () => {
    const value = `{"x":1}'); DROP TABLE settings; --`;
    await putSetting("it's", value);
    expect(await getSetting("it's")).toBe(value);
    expect(await rows(host(), "SELECT count(*) AS n FROM settings")).toEqual([{ n: 2 }]);
  });
});

describe("theme", () => {
  const host = useFreshHost();

  it("is DeepGray when nothing is stored", async () => {
    expect(await loadTheme()).toBe("DeepGray");
  });

  it.each(THEME_NAMES.map((name) => [name]))("loads %s as saved", async (name) => {
    await saveTheme(name);
    expect(await loadTheme()).toBe(name);
  });

  it.each([
    ["1 empty", ""],
    ["2 other letter case", "frostwhite"],
    ["3 upper case", "WARMSAND"],
    ["4 surrounding space", " DarkGreen"],
    ["5 no theme name", "Solarized"],
  ])("case %s: a stored value that is no theme name loads as DeepGray", async (_, value) => {
    await saveTheme("WarmSand");
    await exec(host(), "UPDATE settings SET value = ? WHERE key = 'theme'", [value]);
    expect(await loadTheme()).toBe("DeepGray");
  });

  it("saves whatever it is given", async () => {
    await saveTheme("Solarized");
    expect(await getSetting("theme")).toBe("Solarized");
    expect(await loadTheme()).toBe("DeepGray");
  });
});
