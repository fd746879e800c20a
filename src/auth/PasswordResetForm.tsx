import { useState, type FormEvent } from "react";
import { failureText, type PasswordResetCompletionSnapshot } from "../commands/launcher";
import { Alert } from "../components/Alert";
import { Button } from "../components/Button";
import { TextField } from "../components/TextField";
import { NEW_PASSWORD_INPUT, PASSWORDS_DIFFER } from "./CreateAccountScreen";
import { useBusyRequest } from "./useBusyRequest";

const PASSWORD_UPDATED = "Password updated. Sign in with your new password.";

type PasswordResetFormProps = {
  idPrefix: "reset" | "code-reset";
  // With a link field the reset link is sent as typed beside the new password.
  withResetLink: boolean;
  complete: (resetLink: string, newPassword: string) => Promise<PasswordResetCompletionSnapshot>;
  onBackToLogin: (message: string) => void;
};

// The new-password form of both recovery paths. The link and passwords live only here and are
// emptied once the launcher has taken them.
export function PasswordResetForm({ idPrefix, withResetLink, complete, onBackToLogin }: PasswordResetFormProps) {
  const [resetLink, setResetLink] = useState("");
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState("");
  const [busy, run] = useBusyRequest((failure) => setError(failureText(failure)));

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    setError("");
    if (password !== confirmation) {
      setError(PASSWORDS_DIFFER);
      return;
    }
    await run(async () => {
      const reply = await complete(resetLink, password);
      setResetLink("");
      setPassword("");
      setConfirmation("");
      onBackToLogin(reply.message || PASSWORD_UPDATED);
    });
  }

  return (
    <form className="auth-form" onSubmit={submit}>
      {withResetLink ? (
        <TextField
          id="reset-link"
          name="resetLink"
          label="Reset link"
          type="url"
          autoComplete="off"
          required
          autoFocus
          value={resetLink}
          onChange={(event) => setResetLink(event.target.value)}
        />
      ) : null}
      <TextField
        {...NEW_PASSWORD_INPUT}
        id={`${idPrefix}-password`}
        name="password"
        label="New password"
        hint="12–128 characters."
        autoFocus={!withResetLink}
        value={password}
        onChange={(event) => setPassword(event.target.value)}
      />
      <TextField
        {...NEW_PASSWORD_INPUT}
        id={`${idPrefix}-confirm-password`}
        name="confirmPassword"
        label="Confirm new password"
        value={confirmation}
        onChange={(event) => setConfirmation(event.target.value)}
      />
      <Button type="submit" loading={busy}>
        {busy ? "UPDATING PASSWORD…" : "RESET PASSWORD"}
      </Button>
      {error ? <Alert kind="error" title="Password not updated">{error}</Alert> : null}
    </form>
  );
}
