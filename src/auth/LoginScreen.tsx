import { useState, type FormEvent } from "react";
import { authenticate, failureText, LauncherCommandError } from "../commands/launcher";
import { Alert } from "../components/Alert";
import { Button } from "../components/Button";
import { Checkbox } from "../components/Checkbox";
import { TextField } from "../components/TextField";
import { LinkButton, LoginLayout } from "./AuthLayout";
import { useBusyRequest } from "./useBusyRequest";

const USERNAME_HINT = "3–20 letters, digits, or _.";

type LoginScreenProps = {
  loginMessage: string;
  onAuthenticated: (username: string) => void;
  onCreateAccount: () => void;
  onForgotPassword: () => void;
  onVerifyEmail: () => void;
};

export function LoginScreen({ loginMessage, onAuthenticated, onCreateAccount, onForgotPassword, onVerifyEmail }: LoginScreenProps) {
  const [error, setError] = useState("");
  const [verificationRequired, setVerificationRequired] = useState(false);
  const [busy, run] = useBusyRequest((failure) => {
    setError(failureText(failure));
    setVerificationRequired(failure instanceof LauncherCommandError && failure.kind === "emailVerificationRequired");
  });

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    // Read at submit and not kept: the password never lives in the screen's state.
    const form = new FormData(event.currentTarget);
    setError("");
    setVerificationRequired(false);
    await run(async () => {
      const session = await authenticate(String(form.get("username") ?? ""), String(form.get("password") ?? ""));
      onAuthenticated(session.username);
    });
  }

  return (
    <LoginLayout
      art={{
        eyebrow: "Season of Ascension",
        heading: "Your legend begins here.",
        text: "Explore a seamless world, master your class and build your legacy.",
        status: "All systems operational",
      }}
      heading="Sign in to continue"
    >
      <form className="auth-form" onSubmit={submit}>
        <TextField id="username" name="username" label="Username" type="text" autoComplete="username" minLength={3} required hint={USERNAME_HINT} autoFocus />
        <TextField id="password" name="password" label="Password" type="password" autoComplete="current-password" minLength={6} required />
        <div className="login-options">
          <Checkbox label="Remember me (coming soon)" disabled title="Secure remembered sessions are not connected yet" />
          <LinkButton onClick={onForgotPassword}>Forgot password?</LinkButton>
        </div>
        <Button type="submit" loading={busy}>
          {busy ? "SIGNING IN…" : "SIGN IN"}
        </Button>
        <div className="login-feedback" aria-live="polite" aria-atomic="true">
          {error ? (
            <Alert kind="error" title={verificationRequired ? "Email verification required" : "Sign in failed"}>
              {error}
            </Alert>
          ) : null}
          {verificationRequired ? (
            <Button variant="secondary" onClick={onVerifyEmail}>
              VERIFY EMAIL
            </Button>
          ) : null}
          {loginMessage ? (
            <Alert kind="success" title="Ready to sign in">
              {loginMessage}
            </Alert>
          ) : null}
        </div>
      </form>
      <p className="auth-footer">
        New to Torvane? <LinkButton onClick={onCreateAccount}>Create account</LinkButton>
      </p>
    </LoginLayout>
  );
}
