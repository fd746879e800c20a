import { launcherErrorSchema } from "./schemas";

// A failed launcher command as the screens see it: the sentence to show, the launcher's kind
// and, for rate limits, how long to wait.
export class LauncherCommandError extends Error {
  override readonly name = "LauncherCommandError";
  readonly kind: string;
  readonly retryAfterSeconds: number | undefined;

  constructor(kind: string, message: string, retryAfterSeconds?: number) {
    super(message);
    this.kind = kind;
    this.retryAfterSeconds = retryAfterSeconds;
  }
}

// How a command's failure (an error record, the shell's refusal, or a reply that failed its
// schema) reaches the caller.
export type FailureForm =
  | { form: "typed"; kind: string; message: string }
  | { form: "plain"; message: string }
  | { form: "unguarded" };

export const ACCOUNT_FAILURE: FailureForm = {
  form: "typed",
  kind: "invalidResponse",
  message: "The account service returned an unexpected response.",
};

export function failureFor(form: FailureForm, failure: unknown): unknown {
  if (form.form === "unguarded") return failure;
  const record = launcherErrorSchema.safeParse(failure);
  if (form.form === "plain") return new Error(record.success ? record.data.message : form.message);
  if (record.success) {
    return new LauncherCommandError(record.data.kind, record.data.message, record.data.retryAfterSeconds);
  }
  return new LauncherCommandError(form.kind, form.message);
}

// The sentence a caught failure shows: an error's own message, or the text of anything else
// thrown (the shell refuses some calls with a plain text).
export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
