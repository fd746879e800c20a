// One wrapper per launcher command. Each sends camelCase arguments over the shell's bridge,
// checks the reply against its schema and returns the checked copy; every failure leaves in the
// command's failure form. Without the bridge (the page opened in an ordinary browser) the
// wrappers send nothing and answer with fixed samples.
import type { z } from "zod";
import { currentWindow, hasBridge, invoke, listen } from "../bridge";
import { ACCOUNT_FAILURE, failureFor, type FailureForm } from "./errors";
import * as samples from "./samples";
import {
  accountRegistrationSchema,
  authSessionSchema,
  bootstrapSchema,
  codeRequestSchema,
  codeVerificationSchema,
  diagnosticsSchema,
  downloadSnapshotSchema,
  installSnapshotSchema,
  launcherStateSchema,
  passwordResetCompletionSchema,
  playSnapshotSchema,
  settingsSchema,
  usernameAvailabilitySchema,
  type LauncherSettings,
} from "./schemas";

const UNGUARDED: FailureForm = { form: "unguarded" };
const plain = (message: string): FailureForm => ({ form: "plain", message });
const typed = (kind: string, message: string): FailureForm => ({ form: "typed", kind, message });

const DOWNLOAD_FAILURE = plain("Download operation failed.");
const INSTALL_FAILURE = plain("Installation failed.");
const PLAY_FAILURE = typed("invalidResponse", "Torvane could not start.");
const DIAGNOSTICS_FAILURE = plain("Launcher diagnostics are unavailable.");

async function call<S extends z.ZodType>(
  command: string,
  args: Record<string, unknown>,
  schema: S,
  failure: FailureForm,
  offline: () => z.infer<S>,
): Promise<z.infer<S>> {
  // Decided at every call: the page may be opened outside the shell at any time.
  if (!hasBridge()) return offline();
  try {
    return schema.parse(await invoke(command, args));
  } catch (reason) {
    throw failureFor(failure, reason);
  }
}

const sample = <T>(value: T) => () => structuredClone(value);
const accountRefusal = (): never => {
  throw samples.previewAccountRefusal();
};

function account<S extends z.ZodType>(command: string, args: Record<string, unknown>, schema: S) {
  return call(command, args, schema, ACCOUNT_FAILURE, accountRefusal);
}

export const bootstrap = () => call("bootstrap", {}, bootstrapSchema, UNGUARDED, sample(samples.previewBootstrap));

export const authenticate = (username: string, password: string) =>
  call("authenticate", { username, password }, authSessionSchema, typed("invalidResponse", "Sign in failed."), () =>
    samples.previewSession(username),
  );

export const logout = () => call("logout", {}, authSessionSchema, UNGUARDED, sample(samples.signedOut));

export const registerAccount = (username: string, email: string, password: string) =>
  account("register_account", { username, email, password }, accountRegistrationSchema);

export const checkUsernameAvailability = (username: string) =>
  account("check_username_availability", { username }, usernameAvailabilitySchema);

export const requestEmailVerification = (email: string) =>
  account("request_email_verification", { email }, codeRequestSchema);

export const verifyEmailCode = (email: string, code: string) =>
  account("verify_email_code", { email, code }, codeVerificationSchema);

export const requestPasswordReset = (email: string) => account("request_password_reset", { email }, codeRequestSchema);

export const verifyPasswordResetCode = (email: string, code: string) =>
  account("verify_password_reset_code", { email, code }, codeVerificationSchema);

export const completePasswordResetWithCode = (newPassword: string) =>
  account("complete_password_reset_with_code", { newPassword }, passwordResetCompletionSchema);

export const completePasswordReset = (resetLink: string, newPassword: string) =>
  account("complete_password_reset", { resetLink, newPassword }, passwordResetCompletionSchema);

export const refreshLauncherState = () =>
  call(
    "refresh_launcher_state",
    {},
    launcherStateSchema,
    plain("Patch status is unavailable."),
    sample(samples.previewLauncherState),
  );

export const getSettings = () => call("get_settings", {}, settingsSchema, UNGUARDED, sample(samples.previewSettings));

export async function updateSettings(settings: LauncherSettings): Promise<LauncherSettings> {
  // A record the launcher would refuse is never sent; the checker's error goes to the caller.
  const checked = settingsSchema.parse(settings);
  return call("update_settings", { settings: checked }, settingsSchema, plain("Settings could not be saved."), () =>
    checked,
  );
}

const downloadCommand = (command: string) => () =>
  call(command, {}, downloadSnapshotSchema, DOWNLOAD_FAILURE, sample(samples.idleDownload));
export const getDownloadState = downloadCommand("get_download_state");
export const startDownload = downloadCommand("start_download");
export const pauseDownload = downloadCommand("pause_download");
export const cancelDownload = downloadCommand("cancel_download");

const installCommand = (command: string) => () =>
  call(command, {}, installSnapshotSchema, INSTALL_FAILURE, sample(samples.idleInstall));
export const getInstallState = installCommand("get_install_state");
export const applyUpdate = installCommand("apply_update");

const playCommand = (command: string) => () =>
  call(command, {}, playSnapshotSchema, PLAY_FAILURE, sample(samples.playRecord));
export const getPlayState = playCommand("get_play_state");
export const startGame = playCommand("start_game");

const diagnosticsCommand = (command: string) => () =>
  call(command, {}, diagnosticsSchema, DIAGNOSTICS_FAILURE, sample(samples.previewDiagnostics));
export const getDiagnostics = diagnosticsCommand("get_diagnostics");
export const openLogFolder = diagnosticsCommand("open_log_folder");

const stateEvents = {
  "download-state": downloadSnapshotSchema,
  "install-state": installSnapshotSchema,
  "play-state": playSnapshotSchema,
};
export type StateEvent = keyof typeof stateEvents;
export type StatePayload<E extends StateEvent> = z.infer<(typeof stateEvents)[E]>;

// Delivers each payload that passes its schema, as its checked copy; others are dropped. Without
// the bridge nothing is subscribed and nothing ever arrives. Resolves with the unsubscribe action.
export async function subscribe<E extends StateEvent>(
  event: E,
  handler: (payload: StatePayload<E>) => void,
): Promise<() => void> {
  if (!hasBridge()) return () => undefined;
  const schema = stateEvents[event];
  return listen(event, (payload) => {
    const checked = schema.safeParse(payload);
    if (checked.success) handler(checked.data as StatePayload<E>);
  });
}

// Window controls act only inside the shell; their failures are not the player's concern.
function windowAction(action: () => Promise<unknown>): void {
  if (!hasBridge()) return;
  action().catch(() => undefined);
}
export const minimizeWindow = () => windowAction(currentWindow.minimize);
export const toggleMaximizeWindow = () => windowAction(currentWindow.toggleMaximize);
export const closeWindow = () => windowAction(currentWindow.close);
// Whether the window is maximised; false outside the shell or when the shell cannot tell.
export function windowIsMaximized(): Promise<boolean> {
  if (!hasBridge()) return Promise.resolve(false);
  return currentWindow.isMaximized().then(
    (answer) => answer === true,
    () => false,
  );
}

export { DRAG_REGION_ATTRIBUTE } from "../bridge";
export { failureText, LauncherCommandError } from "./errors";
export type * from "./schemas";
