import { requestPasswordReset } from "../commands/launcher";
import { AuthLayout, LinkButton, SecurityNote } from "./AuthLayout";
import { CodeRequestForm } from "./CodeRequestForm";

type ForgotPasswordScreenProps = {
  onBackToLogin: () => void;
  onCodeSent: (email: string) => void;
  onReset: () => void;
};

export function ForgotPasswordScreen({ onBackToLogin, onCodeSent, onReset }: ForgotPasswordScreenProps) {
  return (
    <AuthLayout
      specTitle="18 — Forgot Password"
      specSubtitle="Request a one-time password-reset link"
      art={{
        eyebrow: "ACCOUNT RECOVERY",
        heading: "Get back in the fight.",
        text: "Reset links are private, short-lived and can only be used once.",
        status: "Reset links expire after 30 minutes",
      }}
      heading="Recover your account"
      intro="Enter the email address connected to your account. We’ll send a secure reset link if one is available."
    >
      <CodeRequestForm
        fieldId="recovery-email"
        submitLabel="SEND RESET LINK"
        errorTitle="Reset link not sent"
        request={requestPasswordReset}
        onCodeSent={onCodeSent}
      />
      <SecurityNote title="For your security">This confirmation looks the same for every email address.</SecurityNote>
      <p className="auth-footer auth-footer--stacked">
        <LinkButton onClick={onReset}>I have a reset link</LinkButton>
        <LinkButton onClick={onBackToLogin}>Back to sign in</LinkButton>
      </p>
    </AuthLayout>
  );
}
