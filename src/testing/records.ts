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
