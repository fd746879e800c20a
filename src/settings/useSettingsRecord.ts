import { useEffect, useRef, useState, type FormEvent } from "react";
import { ZodError } from "zod";
import { failureText, getSettings, updateSettings, type LauncherSettings } from "../commands/launcher";
import { applyDisplaySettings } from "../app/displaySettings";

export type SettingsStatus = { text: string; tone: "error" | "success" | "muted" };

// A record refused before sending carries the checker's report, not a sentence; of these controls
// only an emptied install location can be refused so.
function saveFailureText(failure: unknown): string {
  if (!(failure instanceof ZodError)) return failureText(failure);
  return failure.issues.some((issue) => issue.path[0] === "installRoot") ? "Install location must not be empty." : "Settings could not be saved.";
}

// The settings record the view edits: read once when the view opens, and applied to the page's
// display when it is read and when it is saved; `status` says how the last read or save went. A
// save whose stored install location differs from the one stored before calls
// `onInstallRootChanged`; any other save leaves the launcher state alone, since asking for it again
// costs an inventory of the game files.
export function useSettingsRecord(onInstallRootChanged: () => void) {
  const [record, setRecord] = useState<LauncherSettings | null>(null);
  const [status, setStatus] = useState<SettingsStatus>({ text: "Loading settings…", tone: "muted" });
  // The install location as the launcher last said it stored it.
  const storedRoot = useRef<string | null>(null);

  useEffect(() => {
    getSettings().then(
      (settings) => {
        storedRoot.current = settings.installRoot;
        setRecord(settings);
        applyDisplaySettings(settings);
        setStatus({ text: "", tone: "muted" });
      },
      () => setStatus({ text: "Settings could not be loaded.", tone: "error" }),
    );
  }, []);

  function change(key: keyof LauncherSettings, value: unknown) {
    setRecord((current) => (current ? { ...current, [key]: value } : current));
    setStatus({ text: "", tone: "muted" });
  }

  async function save(event?: FormEvent<HTMLFormElement>) {
    event?.preventDefault();
    if (!record) return;
    setStatus({ text: "Saving…", tone: "muted" });
    try {
      const saved = await updateSettings(record);
      const moved = saved.installRoot !== storedRoot.current;
      storedRoot.current = saved.installRoot;
      setRecord(saved);
      applyDisplaySettings(saved);
      setStatus({ text: "Settings saved", tone: "success" });
      if (moved) onInstallRootChanged();
    } catch (failure) {
      setStatus({ text: saveFailureText(failure), tone: "error" });
    }
  }

  return { record, status, change, save };
}
