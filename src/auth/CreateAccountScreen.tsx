import { useState, type FormEvent } from "react";
import { failureText, registerAccount } from "../commands/launcher";
import { Alert } from "../components/Alert";
import { Button } from "../components/Button";
import { TextField } from "../components/TextField";
import { AuthLayout, BackToSignIn, SecurityNote } from "./AuthLayout";
import { UsernameField, useUsernameCheck } from "./UsernameField";
import { useBusyRequest } from "./useBusyRequest";

export const PASSWORDS_DIFFER = "Passwords do not match.";
// The input of a new password and of its confirmation, wherever one is chosen.
export const NEW_PASSWORD_INPUT = { type: "password", autoComplete: "new-password", minLength: 12, maxLength: 128, required: true } as const;

// Sends the form's registration once both passwords agree; on success the e-mail address is
// carried on to its verification.
function useRegistration(onVerificationRequired: (email: string) => void) {
  const [error, setError] = useState("");
  const [busy, run] = useBusyRequest((failure) => setError(failureText(failure)));

  async function register(event: FormEvent<HTMLFormElement>, username: string) {
    event.preventDefault();
    const form = new FormData(event.currentTarget);
    const password = String(form.get("password") ?? "");
    setError("");
    if (password !== String(form.get("confirmPassword") ?? "")) {
      setError(PASSWORDS_DIFFER);
      return;
    }
    const email = String(form.get("email") ?? "").trim();
    await run(async () => {
      await registerAccount(username, email, password);
      onVerificationRequired(email);
    });
  }

  return { busy, error, register };
}

function NewPasswordFields() {
  return (
    <>
      <TextField {...NEW_PASSWORD_INPUT} id="create-password" name="password" label="Password" hint="12–128 characters." />
      <TextField {...NEW_PASSWORD_INPUT} id="confirm-password" name="confirmPassword" label="Confirm password" />
    </>
  );
}

type CreateAccountScreenProps = {
  onBackToLogin: () => void;
  onVerificationRequired: (email: string) => void;
};

export function CreateAccountScreen({ onBackToLogin, onVerificationRequired }: CreateAccountScreenProps) {
  const username = useUsernameCheck();
  const { busy, error, register } = useRegistration(onVerificationRequired);

  return (
    <AuthLayout
      specTitle="17 — Create Account"
      specSubtitle="Register a new Torvane account"
      art={{
        eyebrow: "CREATE YOUR LEGACY",
        heading: "Your legend starts here.",
        text: "One account connects the launcher, game and future Torvane services.",
        status: "Secure account creation",
      }}
      heading="Create your account"
      intro="Choose your public username and add the email used for account recovery."
      compact
    >
      <form className="auth-form" onSubmit={(event) => register(event, username.username)}>
        <UsernameField username={username} />
        <TextField id="create-email" name="email" label="Email address" type="email" autoComplete="email" required />
        <NewPasswordFields />
        <Button type="submit" loading={busy}>
          {busy ? "CREATING ACCOUNT…" : "CREATE ACCOUNT"}
        </Button>
        {error ? <Alert kind="error" title="Account not created">{error}</Alert> : null}
      </form>
      <SecurityNote title="Privacy-safe registration">
        If these details cannot be used, the response does not reveal whether the username or email belongs to an account.
      </SecurityNote>
      <BackToSignIn onBackToLogin={onBackToLogin} prefix="Already have an account? " />
    </AuthLayout>
  );
}
