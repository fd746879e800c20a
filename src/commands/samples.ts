// Fixed answers for the page opened outside the launcher (an ordinary browser), so every screen
// can be looked at without the shell. They are sample data and are not checked.
import { LauncherCommandError } from "./errors";
import type {
  BootstrapSnapshot,
  DiagnosticsSnapshot,
  DownloadSnapshot,
  InstallSnapshot,
  LauncherSettings,
  LauncherStateSnapshot,
  PlaySnapshot,
} from "./schemas";

export const previewBootstrap: BootstrapSnapshot = { channel: "development", state: "loginRequired" };

export const previewSignedOut = { authenticated: false, accountId: "", username: "", message: "Signed out." };

export function previewSession(username: string) {
  return { authenticated: true, accountId: "preview", username, message: "Browser preview authenticated." };
}

export function previewAccountRefusal(): LauncherCommandError {
  return new LauncherCommandError("configuration", "This account action requires the installed Torvane launcher.");
}

export const previewLauncherState: LauncherStateSnapshot = {
  state: "notInstalled",
  version: "local",
  installedVersion: null,
  installPath: "Torvane",
  primaryAction: "INSTALL",
  serviceStatus: "Local services",
  channel: "development",
  patchPlan: {
    retainedFiles: 0,
    downloadFiles: 3,
    removeFiles: 0,
    retainedBytes: 0,
    downloadBytes: 18_300_000_000,
    reclaimableBytes: 0,
    requiredStagingBytes: 18_300_000_000,
  },
};

export const previewSettings: LauncherSettings = {
  installRoot: "C:\\Games\\Torvane",
  bandwidthLimitKbps: 0,
  downloadWhilePlaying: true,
  automaticUpdates: true,
  updateWindow: "02:00-08:00",
  startWithWindows: false,
  launchBehavior: "minimize",
  notificationsEnabled: true,
  notifyUpdates: true,
  notifyMaintenance: true,
  language: "English",
  reducedMotion: false,
  highContrast: false,
  textScale: 100,
};

export const previewDownload: DownloadSnapshot = {
  operationId: "",
  state: "idle",
  version: "",
  currentFile: 0,
  totalFiles: 0,
  downloadedBytes: 0,
  totalBytes: 0,
  speedBytesPerSecond: 0,
  etaSeconds: null,
  message: "No download is active.",
};

export const previewInstall: InstallSnapshot = {
  operationId: "",
  state: "idle",
  version: "",
  completedFiles: 0,
  totalFiles: 0,
  message: "No installation is active.",
};

export const previewPlay: PlaySnapshot = {
  operationId: "",
  state: "idle",
  version: "",
  processId: null,
  exitCode: null,
  message: "Game is not running.",
};

export const previewDiagnostics: DiagnosticsSnapshot = {
  channel: "preview",
  launcherVersion: "0.1.0",
  installationState: "configured",
  installedVersion: "2026.07.13",
  loggingState: "active",
  logFileCount: 1,
};
