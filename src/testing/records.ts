// Well-formed launcher replies for tests.
export const settingsRecord = {
  installRoot: "/games/torvane",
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
} as const;

export const playRecord = { operationId: "", state: "idle", version: "", processId: null, exitCode: null, message: "Game is not running." };

export const downloadRecord = {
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

export const sessionReply = (username: string) => ({ authenticated: true, accountId: "acc-1", username, message: "Signed in." });

export const launcherRecord = {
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
} as const;

export const installRecord = { operationId: "in-1", state: "building", version: "1.2.3", completedFiles: 0, totalFiles: 3, message: "Building a verified staging version." } as const;
