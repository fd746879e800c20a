import { completePasswordReset, completePasswordResetWithCode } from "../commands/launcher";
import { AuthLayout, BackToSignIn, SecurityNote } from "./AuthLayout";
import { PasswordResetForm } from "./PasswordResetForm";

type ResetScreenProps = { onBackToLogin: (message?: string) => void };

const RESET_ART = { eyebrow: "SECURE RESET", heading: "Choose a new password.", status: "Successful resets sign out active sessions" };

export function ResetLinkScreen({ onBackToLogin }: ResetScreenProps) {
  return (
    <AuthLayout
      specTitle="19 — Reset Password"
      specSubtitle="Use a private, one-time reset link"
      art={{
        ...RESET_ART,
        text: "The launcher validates the complete Torvane link before sending the one-time token to the account service.",
      }}
      heading="Reset your password"
      intro="Paste the complete link from your reset email, then choose a new password."
      compact
    >
      <PasswordResetForm idPrefix="reset" withResetLink complete={completePasswordReset} onBackToLogin={onBackToLogin} />
      <SecurityNote title="Link protection">
        Expired, changed or already-used links are rejected. Reset links are never saved by the launcher.
      </SecurityNote>
      <BackToSignIn onBackToLogin={() => onBackToLogin()} />
    </AuthLayout>
  );
}

export function CodeResetScreen({ onBackToLogin }: ResetScreenProps) {
  return (
    <AuthLayout
      specTitle="19 — Reset Password"
      specSubtitle="Choose a new password after code verification"
      art={{
        ...RESET_ART,
        text: "Your verified recovery code is held only by the native launcher while you choose a new password.",
      }}
      heading="Reset your password"
      intro="Choose a new password for your Torvane account."
      compact
    >
      <PasswordResetForm
        idPrefix="code-reset"
        withResetLink={false}
        complete={(_link, newPassword) => completePasswordResetWithCode(newPassword)}
        onBackToLogin={onBackToLogin}
      />
      <SecurityNote title="Code protection">
        Your one-time recovery grant stays inside the launcher: it never reaches this page and is never saved.
      </SecurityNote>
      <BackToSignIn onBackToLogin={() => onBackToLogin()} />
    </AuthLayout>
  );
}
