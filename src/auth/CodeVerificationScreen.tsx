import { useState, type FormEvent } from "react";
import { failureText, type CodeVerificationSnapshot, type PasswordResetRequestSnapshot } from "../commands/launcher";
import { useNarrowWindow } from "./useNarrowWindow";
import { Alert } from "../components/Alert";
import { Button } from "../components/Button";
import { TextField } from "../components/TextField";
import { AuthLayout, BackToSignIn, LinkButton, SecurityNote, type ArtPanelText } from "./AuthLayout";
import { CODE_LENGTH, CodeInput } from "./CodeInput";
import { CODE_SENT_COOLDOWN_SECONDS, formatCountdown, rateLimitWait, useCooldown } from "./cooldown";
import { useBusyRequest } from "./useBusyRequest";

const SIX_DIGITS = /^\d{6}$/;

export type CodeVerificationWords = {
  specTitle: string;
  specSubtitle: string;
  art: ArtPanelText;
  heading: string;
  intro: string;
  emailFieldId: string;
  codeInputId: string;
  verifyLabel: string;
  errorTitle: string;
  securityNote?: { title: string; text: string };
};

type CodeVerificationScreenProps = {
  words: CodeVerificationWords;
  email: string;
  verify: (email: string, code: string) => Promise<CodeVerificationSnapshot>;
  sendAgain: (email: string) => Promise<PasswordResetRequestSnapshot>;
  onVerified: (reply: CodeVerificationSnapshot) => void;
  onBackToLogin: () => void;
  onDifferentEmail?: () => void;
};

// The six-digit code entry of e-mail verification and of password recovery. The code was sent
// just before this screen opened, so sending again waits out the cool-down first.
export function CodeVerificationScreen(props: CodeVerificationScreenProps) {
  const { words, email, verify, sendAgain, onVerified, onBackToLogin, onDifferentEmail } = props;
  const [code, setCode] = useState("");
  const [error, setError] = useState("");
  const [cooldown, setCooldown] = useCooldown(CODE_SENT_COOLDOWN_SECONDS);
  const narrow = useNarrowWindow();

  function noteFailure(failure: unknown) {
    setError(failureText(failure));
    const wait = rateLimitWait(failure);
    if (wait !== undefined) setCooldown(wait);
  }
  const [verifying, runVerify] = useBusyRequest(noteFailure);
  const [sending, runSend] = useBusyRequest(noteFailure);

  async function submitCode(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    setError("");
    if (!SIX_DIGITS.test(code)) {
      setError("Enter the complete six-digit code.");
      return;
    }
    await runVerify(async () => {
      const reply = await verify(email, code);
      setCode("");
      onVerified(reply);
    });
  }

  async function requestAgain() {
    if (cooldown > 0) return;
    setError("");
    await runSend(async () => {
      await sendAgain(email);
      setCooldown(CODE_SENT_COOLDOWN_SECONDS);
    });
  }

  const codeForm = (
    <form className="code-form" onSubmit={submitCode}>
      <CodeInput id={words.codeInputId} value={code} onChange={setCode} invalid={error !== ""} />
      <Button type="submit" loading={verifying} disabled={code.length !== CODE_LENGTH}>
        {verifying ? "VERIFYING…" : words.verifyLabel}
      </Button>
      <p className="code-form__resend" aria-live="polite">
        {cooldown > 0 ? `Send again in ${formatCountdown(cooldown)}` : "You can send a new code."}
        {onDifferentEmail ? (
          <>
            <br />
            <LinkButton onClick={onDifferentEmail}>Use a different email</LinkButton>
          </>
        ) : null}
      </p>
      {error ? <Alert kind="error" title={words.errorTitle}>{error}</Alert> : null}
    </form>
  );

  const sendLabel = sending ? "SENDING…" : cooldown > 0 ? `SEND AGAIN IN ${formatCountdown(cooldown)}` : "SEND AGAIN";
  return (
    <AuthLayout
      specTitle={words.specTitle}
      specSubtitle={words.specSubtitle}
      art={words.art}
      // Without the art panel, the code form follows the heading and the intro that explain it.
      artExtra={narrow ? undefined : codeForm}
      lead={narrow ? codeForm : undefined}
      heading={words.heading}
      intro={words.intro}
    >
      <div className="auth-form">
        <TextField id={words.emailFieldId} label="Email address" type="email" value={email} disabled readOnly />
        <Button variant="secondary" loading={sending} disabled={cooldown > 0} onClick={requestAgain}>
          {sendLabel}
        </Button>
        <p className="code-sent" aria-live="polite">
          ● Code sent
        </p>
      </div>
      {words.securityNote ? <SecurityNote title={words.securityNote.title}>{words.securityNote.text}</SecurityNote> : null}
      <BackToSignIn onBackToLogin={onBackToLogin} />
    </AuthLayout>
  );
}
