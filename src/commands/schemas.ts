// The shapes the page accepts from the launcher. Zod's objects drop keys they do not list, so a
// parsed value is the checked copy the callers receive.
import { z } from "zod";

// Zod would otherwise probe for eval to compile its parsers; the page's policy forbids eval and
// the probe alone is reported as a policy violation.
z.config({ jitless: true });

const channel = z.enum(["development", "preview", "stable"]);
// z.int() is bounded to the safe integer range, as the launcher's counters are.
const count = z.int().min(0);

export const launcherErrorSchema = z.object({
  kind: z.string(),
  message: z.string(),
  retryAfterSeconds: z.int().positive().optional(),
});
export type LauncherErrorRecord = z.infer<typeof launcherErrorSchema>;

export const bootstrapSchema = z.object({
  channel,
  state: z.enum(["booting", "loginRequired"]),
});
export type BootstrapSnapshot = z.infer<typeof bootstrapSchema>;

export const authSessionSchema = z.object({
  authenticated: z.boolean(),
  accountId: z.string(),
  username: z.string(),
  message: z.string(),
});
export type AuthSession = z.infer<typeof authSessionSchema>;

// Registration and the two code requests answer alike.
const successReply = z.object({ success: z.literal(true), message: z.string() });
export const accountRegistrationSchema = successReply;
export type AccountRegistrationSnapshot = z.infer<typeof accountRegistrationSchema>;
export const codeRequestSchema = successReply;
export type PasswordResetRequestSnapshot = z.infer<typeof codeRequestSchema>;

export const usernameAvailabilitySchema = z.object({
  valid: z.boolean(),
  available: z.boolean(),
  message: z.string(),
});
export type UsernameAvailabilitySnapshot = z.infer<typeof usernameAvailabilitySchema>;

// Code verification and password completion answer alike.
const codedSuccessReply = z.object({ success: z.literal(true), code: z.string(), message: z.string() });
export const codeVerificationSchema = codedSuccessReply;
export type CodeVerificationSnapshot = z.infer<typeof codeVerificationSchema>;
export const passwordResetCompletionSchema = codedSuccessReply;
export type PasswordResetCompletionSnapshot = z.infer<typeof passwordResetCompletionSchema>;

export const patchPlanSchema = z.object({
  retainedFiles: count,
  downloadFiles: count,
  removeFiles: count,
  retainedBytes: count,
  downloadBytes: count,
  reclaimableBytes: count,
  requiredStagingBytes: count,
});

export const launcherStateSchema = z.object({
  state: z.enum(["notInstalled", "ready", "updateAvailable", "repairRequired"]),
  version: z.string().min(1),
  installedVersion: z.string().nullable(),
  installPath: z.string().min(1),
  primaryAction: z.enum(["INSTALL", "PLAY", "UPDATE", "REPAIR"]),
  serviceStatus: z.string(),
  channel,
  patchPlan: patchPlanSchema,
});
export type LauncherStateSnapshot = z.infer<typeof launcherStateSchema>;

export const settingsSchema = z.object({
  installRoot: z.string().min(1),
  bandwidthLimitKbps: z.int().min(0).max(10_000_000),
  downloadWhilePlaying: z.boolean(),
  automaticUpdates: z.boolean(),
  updateWindow: z.string(),
  startWithWindows: z.boolean(),
  launchBehavior: z.enum(["keepOpen", "minimize", "close"]),
  notificationsEnabled: z.boolean(),
  notifyUpdates: z.boolean(),
  notifyMaintenance: z.boolean(),
  language: z.enum(["English", "Svenska"]),
  reducedMotion: z.boolean(),
  highContrast: z.boolean(),
  textScale: z.union([z.literal(100), z.literal(110), z.literal(125)]),
});
export type LauncherSettings = z.infer<typeof settingsSchema>;

export const downloadSnapshotSchema = z.object({
  operationId: z.string(),
  state: z.enum(["idle", "planning", "downloading", "paused", "cancelled", "completed", "failed"]),
  version: z.string(),
  currentFile: count,
  totalFiles: count,
  downloadedBytes: count,
  totalBytes: count,
  speedBytesPerSecond: count,
  etaSeconds: count.nullable(),
  message: z.string(),
});
export type DownloadSnapshot = z.infer<typeof downloadSnapshotSchema>;

export const installSnapshotSchema = z.object({
  operationId: z.string(),
  state: z.enum(["idle", "building", "verifying", "activating", "completed", "failed"]),
  version: z.string(),
  completedFiles: count,
  totalFiles: count,
  message: z.string(),
});
export type InstallSnapshot = z.infer<typeof installSnapshotSchema>;

export const playSnapshotSchema = z.object({
  operationId: z.string(),
  state: z.enum(["idle", "verifying", "launching", "running", "exited", "failed"]),
  version: z.string(),
  processId: count.nullable(),
  exitCode: z.int().nullable(),
  message: z.string(),
});
export type PlaySnapshot = z.infer<typeof playSnapshotSchema>;

export const diagnosticsSchema = z.object({
  channel,
  launcherVersion: z.string().min(1),
  installationState: z.enum(["notInstalled", "configured", "installed", "needsAttention"]),
  installedVersion: z.string().nullable(),
  loggingState: z.enum(["active", "unavailable"]),
  logFileCount: count,
});
export type DiagnosticsSnapshot = z.infer<typeof diagnosticsSchema>;
