import { requestEmailVerification, verifyEmailCode } from "../commands/launcher";
import { CodeVerificationScreen, type CodeVerificationWords } from "./CodeVerificationScreen";

const WORDS: CodeVerificationWords = {
  specTitle: "17B — Create Account / Verify Email",
  specSubtitle: "Confirm the account email before signing in",
  art: {
    eyebrow: "EMAIL VERIFICATION",
    heading: "Confirm your email",
    text: "Enter the six-digit code sent to your account email.",
    status: "Codes expire after 10 minutes",
  },
  heading: "Check your email",
  intro: "Enter the six-digit verification code to finish creating your account.",
  emailFieldId: "verification-email",
  codeInputId: "email-verification-code",
  verifyLabel: "VERIFY EMAIL",
  errorTitle: "Email not verified",
};

type VerifyEmailScreenProps = { email: string; onBackToLogin: () => void; onVerified: (message: string) => void };

export function VerifyEmailScreen({ email, onBackToLogin, onVerified }: VerifyEmailScreenProps) {
  return (
    <CodeVerificationScreen
      words={WORDS}
      email={email}
      verify={verifyEmailCode}
      sendAgain={requestEmailVerification}
      onVerified={(reply) => onVerified(reply.message || "Email verified. Sign in to continue.")}
      onBackToLogin={onBackToLogin}
    />
  );
}
