// How the downloads view writes sizes, speeds, times and progress.
import type { DownloadSnapshot, LauncherStateSnapshot } from "../commands/launcher";

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(bytes: number): string {
  if (bytes === 0) return "0 B";
  // Counted in whole powers rather than by logarithm, so 1024^n lands exactly on its unit.
  let index = 0;
  while (index < UNITS.length - 1 && bytes >= 1024 ** (index + 1)) index += 1;
  const value = bytes / 1024 ** index;
  return `${index === 0 ? value.toFixed(0) : value.toFixed(1)} ${UNITS[index]}`;
}

export function formatEta(seconds: number | null): string {
  if (seconds === null) return "Calculating ETA";
  if (seconds === 0) return "Complete";
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `${minutes} min remaining`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m remaining`;
}

export function downloadPercent(record: DownloadSnapshot | null): number {
  if (!record || record.totalBytes <= 0) return 0;
  return Math.min(100, Math.round((record.downloadedBytes / record.totalBytes) * 100));
}

type Plan = LauncherStateSnapshot["patchPlan"] | null;

export function downloadStatusLine(record: DownloadSnapshot | null, launcher: LauncherStateSnapshot | null): string {
  if (!record) return "Checking installation";
  if (record.state === "idle") return launcher?.state === "ready" ? "Files verified" : "Ready to download";
  return record.message;
}

// What the status line's colour says: a failure, a stop the player chose, the end, or progress.
export function downloadStatusTone(record: DownloadSnapshot | null): "error" | "muted" | "success" | "info" {
  switch (record?.state) {
    case "failed":
      return "error";
    case "paused":
    case "cancelled":
      return "muted";
    case "completed":
      return "success";
    default:
      return "info";
  }
}

// A stopped download moves no bytes, nor does one that plans its next run (its record still
// carries the previous run's figures): neither has a live speed or a time left.
const moving = (record: DownloadSnapshot) => record.state === "downloading" || record.state === "completed";

export function sizeColumn(record: DownloadSnapshot | null, plan: Plan): string {
  if (record && record.totalBytes > 0) return `${formatBytes(record.downloadedBytes)} / ${formatBytes(record.totalBytes)}`;
  return plan ? `${formatBytes(plan.downloadBytes)} planned` : "Calculating download size";
}

export function paceColumn(record: DownloadSnapshot | null, plan: Plan): string {
  if (record && record.speedBytesPerSecond > 0 && moving(record)) return `${formatBytes(record.speedBytesPerSecond)}/s · ${formatEta(record.etaSeconds)}`;
  if (record && record.totalFiles > 0) return `${record.currentFile} of ${record.totalFiles} verified`;
  return plan ? `${plan.retainedFiles} files retained` : "Inspecting local files";
}

export function removalColumn(plan: Plan): string {
  return plan ? `${plan.removeFiles} obsolete files` : "Please wait";
}
