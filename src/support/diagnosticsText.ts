// How the support view writes each diagnostics value, and what it shows before the first read.
import type { DiagnosticsSnapshot } from "../commands/launcher";
import { displayVersion } from "../app/displayVersion";

const INSTALLATION: Record<DiagnosticsSnapshot["installationState"], string> = {
  notInstalled: "Not installed",
  configured: "Configured — no active version",
  installed: "Installed",
  needsAttention: "Version marker needs attention",
};

export function diagnosticsRows(snapshot: DiagnosticsSnapshot | null): [string, string][] {
  return [
    ["Channel", snapshot ? (snapshot.channel === "development" ? "Development" : "Current") : "Checking…"],
    ["Launcher version", snapshot ? displayVersion(snapshot.launcherVersion) : "Checking…"],
    ["Installation", snapshot ? INSTALLATION[snapshot.installationState] : "Checking…"],
    ["Installed version", snapshot?.installedVersion ? displayVersion(snapshot.installedVersion) : "None"],
    ["Diagnostic logging", snapshot?.loggingState === "active" ? "Active — redacted and rotating" : "Unavailable"],
    ["Retained log files", String(snapshot?.logFileCount ?? 0)],
  ];
}
