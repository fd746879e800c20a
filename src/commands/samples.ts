// The front end's one set of well-formed launcher records. The page opened outside the launcher
// (an ordinary browser) answers every command with the fixed records of a fresh install that is
// doing nothing, so every screen can be looked at without the shell; tests reply with those and
// with the records of a launcher at work. Each is typed by its schema, so a record that drifts
// from what the launcher sends fails the type check.
import { LauncherCommandError } from "./errors";
import type {
  AuthSession,
  BootstrapSnapshot,
  DiagnosticsSnapshot,
  DownloadSnapshot,
  InstallSnapshot,
  LauncherSettings,
  LauncherStateSnapshot,
  PlaySnapshot,
} from "./schemas";

export const previewBootstrap: BootstrapSnapshot = { channel: "development", state: "loginRequired" };

export const signedOut: AuthSession = { authenticated: false, accountId: "", username: "", message: "Signed out." };

export function previewSession(username: string): AuthSession {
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

export const idleDownload: DownloadSnapshot = {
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

export const idleInstall: InstallSnapshot = {
  operationId: "",
  state: "idle",
  version: "",
  completedFiles: 0,
  totalFiles: 0,
  message: "No installation is active.",
};

// The game is not running.
export const playRecord: PlaySnapshot = {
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

// A launcher at work, as the tests start from it: signed in on the preview channel with an
// update to fetch, a download and a staging under way.
export const settingsRecord: LauncherSettings = { ...previewSettings, installRoot: "/games/torvane" };

export function sessionReply(username: string): AuthSession {
  return { authenticated: true, accountId: "acc-1", username, message: "Signed in." };
}

export const launcherRecord: LauncherStateSnapshot = {
  state: "updateAvailable",
  version: "1.2.3-preview",
  installedVersion: "1.2.2-preview",
  installPath: "/games/torvane",
  primaryAction: "UPDATE",
  serviceStatus: "Release service online",
  channel: "preview",
  patchPlan: {
    retainedFiles: 40,
    downloadFiles: 3,
    removeFiles: 1,
    retainedBytes: 1_000_000,
    downloadBytes: 3_145_728,
    reclaimableBytes: 2048,
    requiredStagingBytes: 5_242_880,
  },
};

export const downloadRecord: DownloadSnapshot = {
  operationId: "op-1",
  state: "downloading",
  version: "1.2.0",
  currentFile: 1,
  totalFiles: 3,
  downloadedBytes: 100,
  totalBytes: 300,
  speedBytesPerSecond: 10,
  etaSeconds: null,
  message: "Downloading.",
};

export const installRecord: InstallSnapshot = {
  operationId: "in-1",
  state: "building",
  version: "1.2.3",
  completedFiles: 0,
  totalFiles: 3,
  message: "Building a verified staging version.",
};
