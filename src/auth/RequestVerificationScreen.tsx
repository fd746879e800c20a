import { requestEmailVerification } from "../commands/launcher";
import { AuthLayout, BackToSignIn, SecurityNote } from "./AuthLayout";
import { CodeRequestForm } from "./CodeRequestForm";

type RequestVerificationScreenProps = { onBackToLogin: () => void; onCodeSent: (email: string) => void };

export function RequestVerificationScreen({ onBackToLogin, onCodeSent }: RequestVerificationScreenProps) {
  return (
    <AuthLayout
      specTitle="17A — Verify Email"
      specSubtitle="Request a privacy-safe account verification code"
      art={{
        eyebrow: "EMAIL VERIFICATION",
        heading: "Confirm your email",
        text: "Request a new six-digit code, then return to the fight.",
        status: "Codes expire after 10 minutes",
      }}
      heading="Verify your email"
      intro="Enter the email address connected to your account. The confirmation looks the same whether the address can receive a code or not."
    >
      <CodeRequestForm
        fieldId="verification-request-email"
        submitLabel="SEND VERIFICATION CODE"
        errorTitle="Code not sent"
        request={(email) => requestEmailVerification(email.trim())}
        onCodeSent={onCodeSent}
      />
      <SecurityNote title="For your security">This request never confirms whether an email address belongs to an account.</SecurityNote>
      <BackToSignIn onBackToLogin={onBackToLogin} />
    </AuthLayout>
  );
}
