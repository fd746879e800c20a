import { useEffect, useState, type FormEvent } from "react";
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
// display when it is read and when it is saved; `status` says how the last read or save went.
export function useSettingsRecord() {
  const [record, setRecord] = useState<LauncherSettings | null>(null);
  const [status, setStatus] = useState<SettingsStatus>({ text: "Loading settings…", tone: "muted" });

  useEffect(() => {
    getSettings().then(
      (settings) => {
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
      setRecord(saved);
      applyDisplaySettings(saved);
      setStatus({ text: "Settings saved", tone: "success" });
    } catch (failure) {
      setStatus({ text: saveFailureText(failure), tone: "error" });
    }
  }

  return { record, status, change, save };
}
