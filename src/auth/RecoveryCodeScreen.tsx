import { requestPasswordReset, verifyPasswordResetCode } from "../commands/launcher";
import { CodeVerificationScreen, type CodeVerificationWords } from "./CodeVerificationScreen";

const WORDS: CodeVerificationWords = {
  specTitle: "18B — Forgot Password / Enter Code",
  specSubtitle: "Enter the six-digit account recovery code",
  art: {
    eyebrow: "ACCOUNT RECOVERY",
    heading: "Enter your code",
    text: "Enter the 6-digit code we sent. If an account exists, it should arrive shortly.",
    status: "Codes expire after 10 minutes",
  },
  heading: "Check your email",
  intro: "If an account exists, we sent a six-digit code. Enter it to continue.",
  emailFieldId: "recovery-code-email",
  codeInputId: "recovery-code",
  verifyLabel: "VERIFY CODE",
  errorTitle: "Code not verified",
  securityNote: { title: "For your security", text: "This confirmation looks the same for every email address." },
};

type RecoveryCodeScreenProps = {
  email: string;
  onBackToLogin: () => void;
  onDifferentEmail: () => void;
  onVerified: () => void;
};

export function RecoveryCodeScreen({ email, onBackToLogin, onDifferentEmail, onVerified }: RecoveryCodeScreenProps) {
  return (
    <CodeVerificationScreen
      words={WORDS}
      email={email}
      verify={verifyPasswordResetCode}
      sendAgain={requestPasswordReset}
      onVerified={() => onVerified()}
      onBackToLogin={onBackToLogin}
      onDifferentEmail={onDifferentEmail}
    />
  );
}
