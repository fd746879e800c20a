// The sentences of the home view's status panel, chosen from the launcher state and the play state.
import type { LauncherStateSnapshot, PlaySnapshot } from "../commands/launcher";
import { displayVersion } from "../app/displayVersion";
import type { PlayStatus } from "../app/primaryAction";

type Launcher = LauncherStateSnapshot | null;

const EYEBROWS: Record<LauncherStateSnapshot["state"], string> = {
  ready: "READY TO PLAY",
  updateAvailable: "UPDATE AVAILABLE",
  repairRequired: "REPAIR REQUIRED",
  notInstalled: "NOT INSTALLED",
};

export function statusEyebrow(launcher: Launcher): string {
  return launcher ? EYEBROWS[launcher.state] : "CHECKING CONTENT";
}

export type Tone = "error" | "warning" | "success" | "info" | "muted";

// Ready is good news, an update is news, a missing or broken installation needs the player.
const EYEBROW_TONES: Record<LauncherStateSnapshot["state"], Tone> = {
  ready: "success",
  updateAvailable: "info",
  repairRequired: "warning",
  notInstalled: "warning",
};

export function statusEyebrowTone(launcher: Launcher): Tone {
  return launcher ? EYEBROW_TONES[launcher.state] : "muted";
}

export function statusLine(launcher: Launcher, play: PlaySnapshot | null, launchError: string): string {
  if (play?.state === "failed" || play?.state === "exited") return play.message;
  if (launchError) return launchError;
  return launcher ? launcher.serviceStatus : "Checking patch service";
}

// The line is an error when it carries a failure, and muted otherwise.
export function statusLineTone(play: PlaySnapshot | null, launchError: string): "error" | "muted" {
  if (play?.state === "failed") return "error";
  if (play?.state === "exited") return "muted";
  return launchError ? "error" : "muted";
}

export type Summary = { heading: string; text: string; tone: "error" | "success" | "warning" };

const STATE_SUMMARIES: Record<Exclude<LauncherStateSnapshot["state"], "ready">, [string, string]> = {
  updateAvailable: ["Update ready", "Open Download Manager to review and install the verified update."],
  repairRequired: ["File check required", "Open Download Manager to verify and repair the installation."],
  notInstalled: ["Installation required", "Open Download Manager to install the current game version."],
};

export function summary(launcher: Launcher, status: PlayStatus): Summary {
  const tone = status.attention ? "error" : launcher?.state === "ready" ? "success" : "warning";
  const [heading, text] = status.attention
    ? ["Launcher needs attention", "Open diagnostics for safe launcher logs before trying again."]
    : status.running
      ? ["Torvane is running", "The verified game process is active."]
      : status.busy
        ? ["Starting Torvane", "The secure game handoff is in progress."]
        : launcher?.state === "ready"
          ? ["Installation verified", "All required game files are ready."]
          : launcher
            ? STATE_SUMMARIES[launcher.state]
            : ["Checking installation", "Validating the local installation and patch state."];
  return { heading, text, tone };
}

export function gameFilesText(launcher: Launcher): string {
  if (!launcher) return "Checking…";
  if (launcher.state === "ready") return "Verified";
  if (launcher.patchPlan.downloadFiles > 0) return `${launcher.patchPlan.downloadFiles} pending`;
  return launcher.state === "notInstalled" ? "Not installed" : "Check required";
}

export function installedText(launcher: Launcher): string {
  return launcher?.installedVersion ? displayVersion(launcher.installedVersion) : "None";
}

export function patchQueueText(launcher: Launcher): string {
  return launcher ? `${launcher.patchPlan.downloadFiles} files` : "Checking…";
}

// The one follow-up button the panel offers, if any.
export function panelFollowUp(launcher: Launcher, status: PlayStatus): "diagnostics" | "downloads" | null {
  if (status.attention) return "diagnostics";
  return launcher?.state === "ready" ? null : "downloads";
}
