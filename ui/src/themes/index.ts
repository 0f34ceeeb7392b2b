// The four colour themes, in menu order: the name stored and sent to the host, the label shown,
// and the class of the dot beside it in the theme submenu. Every list of themes derives from this.

export const THEMES = [
  { name: "DeepGray", label: "晨紫", dotClass: "theme-dot-DeepGray" },
  { name: "FrostWhite", label: "冰蓝", dotClass: "theme-dot-FrostWhite" },
  { name: "DarkGreen", label: "清绿", dotClass: "theme-dot-DarkGreen" },
  { name: "WarmSand", label: "暖橘", dotClass: "theme-dot-WarmSand" },
] as const;

export type ThemeName = (typeof THEMES)[number]["name"];

export const THEME_NAMES: readonly ThemeName[] = THEMES.map((theme) => theme.name);

export const DEFAULT_THEME: ThemeName = "DeepGray";

export function isThemeName(value: string): value is ThemeName {
  return (THEME_NAMES as readonly string[]).includes(value);
}
