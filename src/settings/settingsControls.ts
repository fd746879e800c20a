// The settings view's categories and the controls each one shows.
import type { LauncherSettings } from "../commands/launcher";

type BooleanKey = { [K in keyof LauncherSettings]: LauncherSettings[K] extends boolean ? K : never }[keyof LauncherSettings];

export type SettingControl =
  | { kind: "toggle"; key: BooleanKey; label: string; on: string; off: string }
  | { kind: "select"; key: "launchBehavior" | "bandwidthLimitKbps" | "language" | "textScale"; label: string; options: [string | number, string][]; note?: string }
  | { kind: "text"; key: "updateWindow" | "installRoot"; label: string; note?: string; pattern?: string };

const enabled = { on: "Enabled", off: "Disabled" };

// Kilobytes per second, as the launcher's download engine counts them.
export const DOWNLOAD_LIMITS: [number, string][] = [
  [0, "Unlimited"],
  [5120, "5 MB/s"],
  [10240, "10 MB/s"],
  [25600, "25 MB/s"],
];

export const SETTINGS_CATEGORIES: [string, SettingControl[]][] = [
  [
    "General",
    [
      { kind: "toggle", key: "startWithWindows", label: "Start launcher when I sign in", ...enabled },
      {
        kind: "select",
        key: "launchBehavior",
        label: "When the game starts",
        options: [
          ["keepOpen", "Keep launcher open"],
          ["minimize", "Minimize launcher"],
          ["close", "Close launcher"],
        ],
      },
    ],
  ],
  [
    "Downloads",
    [
      { kind: "select", key: "bandwidthLimitKbps", label: "Download limit", options: DOWNLOAD_LIMITS },
      { kind: "toggle", key: "downloadWhilePlaying", label: "Download while playing", ...enabled },
      { kind: "toggle", key: "automaticUpdates", label: "Automatic updates", on: "Always keep Torvane updated", off: "Manual updates" },
      { kind: "text", key: "updateWindow", label: "Schedule updates", pattern: "[0-2][0-9]:[0-5][0-9]-[0-2][0-9]:[0-5][0-9]" },
    ],
  ],
  [
    "Game Install",
    [{ kind: "text", key: "installRoot", label: "Install location", note: "Use an absolute path reserved for Torvane game files." }],
  ],
  [
    "Notifications",
    [
      { kind: "toggle", key: "notificationsEnabled", label: "Launcher notifications", ...enabled },
      { kind: "toggle", key: "notifyUpdates", label: "Update notifications", ...enabled },
      { kind: "toggle", key: "notifyMaintenance", label: "Maintenance notifications", ...enabled },
    ],
  ],
  [
    "Language",
    [
      {
        kind: "select",
        key: "language",
        label: "Launcher language",
        options: [
          ["English", "English"],
          ["Svenska", "Svenska"],
        ],
        note: "Translation resources are prepared; untranslated content falls back to English.",
      },
    ],
  ],
  [
    "Accessibility",
    [
      { kind: "toggle", key: "reducedMotion", label: "Reduce motion", on: "Enabled", off: "System default" },
      { kind: "toggle", key: "highContrast", label: "High contrast", on: "Enabled", off: "Standard contrast" },
      {
        kind: "select",
        key: "textScale",
        label: "Text scale",
        options: [
          [100, "100%"],
          [110, "110%"],
          [125, "125%"],
        ],
      },
    ],
  ],
];

// The limit and the text scale are numbers in the record; a select hands back text.
export function selectValue(key: string, value: string): string | number {
  return key === "bandwidthLimitKbps" || key === "textScale" ? Number(value) : value;
}
