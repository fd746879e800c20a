import { useRef, useState, type FormEvent } from "react";
import { checkUsernameAvailability, failureText, registerAccount } from "../commands/launcher";
import { Alert } from "../components/Alert";
import { Button } from "../components/Button";
import { TextField } from "../components/TextField";
import { AuthLayout, BackToSignIn, SecurityNote } from "./AuthLayout";

const USERNAME_RULE = /^[A-Za-z0-9_]{3,20}$/;
const USERNAME_HINT = "3–20 letters, digits, or _.";
export const PASSWORDS_DIFFER = "Passwords do not match.";

type UsernameCheck =
  | { state: "idle" }
  | { state: "checking" | "available" | "unavailable" | "error"; message: string };

function usernameLine(check: UsernameCheck): { hint?: string; error?: string; success?: string } {
  switch (check.state) {
    case "idle":
      return { hint: USERNAME_HINT };
    case "unavailable":
      return { error: check.message };
    case "available":
      return { success: check.message };
    default:
      return { hint: check.message };
  }
}

type CreateAccountScreenProps = {
  onBackToLogin: () => void;
  onVerificationRequired: (email: string) => void;
};

export function CreateAccountScreen({ onBackToLogin, onVerificationRequired }: CreateAccountScreenProps) {
  const [username, setUsername] = useState("");
  const [check, setCheck] = useState<UsernameCheck>({ state: "idle" });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // The newest check wins; replies of checks started before it are dropped.
  const checkSequence = useRef(0);

  async function checkUsername() {
    const candidate = username.trim();
    const sequence = ++checkSequence.current;
    if (!USERNAME_RULE.test(candidate)) {
      setCheck({ state: "unavailable", message: "Use 3–20 letters, digits, or underscores." });
      return;
    }
    setCheck({ state: "checking", message: "Checking username…" });
    let next: UsernameCheck;
    try {
      const reply = await checkUsernameAvailability(candidate);
      next = { state: reply.available ? "available" : "unavailable", message: reply.message };
    } catch (failure) {
      next = { state: "error", message: failureText(failure) };
    }
    if (sequence === checkSequence.current) setCheck(next);
  }

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const form = new FormData(event.currentTarget);
    const password = String(form.get("password") ?? "");
    setError("");
    if (password !== String(form.get("confirmPassword") ?? "")) {
      setError(PASSWORDS_DIFFER);
      return;
    }
    const email = String(form.get("email") ?? "").trim();
    setBusy(true);
    try {
      await registerAccount(username, email, password);
      onVerificationRequired(email);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  }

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
      <form className="auth-form" onSubmit={submit}>
        <TextField
          id="create-username"
          name="username"
          label="Username"
          type="text"
          autoComplete="username"
          minLength={3}
          maxLength={20}
          required
          autoFocus
          value={username}
          onChange={(event) => {
            setUsername(event.target.value);
            setCheck({ state: "idle" });
          }}
          onBlur={checkUsername}
          {...usernameLine(check)}
        />
        <TextField id="create-email" name="email" label="Email address" type="email" autoComplete="email" required />
        <TextField
          id="create-password"
          name="password"
          label="Password"
          type="password"
          autoComplete="new-password"
          minLength={12}
          maxLength={128}
          required
          hint="12–128 characters."
        />
        <TextField
          id="confirm-password"
          name="confirmPassword"
          label="Confirm password"
          type="password"
          autoComplete="new-password"
          minLength={12}
          maxLength={128}
          required
        />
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
