import { useState, type FormEvent } from "react";
import { failureText, type PasswordResetRequestSnapshot } from "../commands/launcher";
import { Alert } from "../components/Alert";
import { Button } from "../components/Button";
import { TextField } from "../components/TextField";
import { CODE_SENT_COOLDOWN_SECONDS, formatCountdown, rateLimitWait, useCooldown } from "./cooldown";
import { useBusyRequest } from "./useBusyRequest";

type CodeRequestFormProps = {
  fieldId: string;
  submitLabel: string;
  errorTitle: string;
  // Sends the request for the e-mail field's value as typed.
  request: (typedEmail: string) => Promise<PasswordResetRequestSnapshot>;
  onCodeSent: (email: string) => void;
};

// The e-mail form that asks for a code, held back by a cool-down after each request.
export function CodeRequestForm({ fieldId, submitLabel, errorTitle, request, onCodeSent }: CodeRequestFormProps) {
  const [email, setEmail] = useState("");
  const [error, setError] = useState("");
  const [cooldown, setCooldown] = useCooldown(0);
  const [busy, run] = useBusyRequest((failure) => {
    setError(failureText(failure));
    const wait = rateLimitWait(failure);
    if (wait !== undefined) setCooldown(wait);
  });

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (cooldown > 0) return;
    setError("");
    await run(async () => {
      await request(email);
      setCooldown(CODE_SENT_COOLDOWN_SECONDS);
      onCodeSent(email.trim());
    });
  }

  const label = busy ? "SENDING…" : cooldown > 0 ? `TRY AGAIN IN ${formatCountdown(cooldown)}` : submitLabel;
  return (
    <form className="auth-form" onSubmit={submit}>
      <TextField
        id={fieldId}
        name="email"
        label="Email address"
        type="email"
        autoComplete="email"
        required
        autoFocus
        value={email}
        onChange={(event) => setEmail(event.target.value)}
      />
      <Button type="submit" loading={busy} disabled={cooldown > 0}>
        {label}
      </Button>
      {error ? <Alert kind="error" title={errorTitle}>{error}</Alert> : null}
    </form>
  );
}
