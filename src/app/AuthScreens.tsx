import { useCallback, useState } from "react";
import { CreateAccountScreen } from "../auth/CreateAccountScreen";
import { ForgotPasswordScreen } from "../auth/ForgotPasswordScreen";
import { LoginScreen } from "../auth/LoginScreen";
import { RecoveryCodeScreen } from "../auth/RecoveryCodeScreen";
import { RequestVerificationScreen } from "../auth/RequestVerificationScreen";
import { CodeResetScreen, ResetLinkScreen } from "../auth/ResetScreens";
import { VerifyEmailScreen } from "../auth/VerifyEmailScreen";

export type AuthScreen =
  | "login"
  | "create"
  | "requestVerification"
  | "verifyEmail"
  | "forgot"
  | "recoveryCode"
  | "codeReset"
  | "resetLink";

// Where the signed-out player stands: the screen shown, the message the sign-in screen carries and
// the email address one screen hands to the next.
export function useAuthNavigation() {
  const [screen, setScreen] = useState<AuthScreen>("login");
  const [loginMessage, setLoginMessage] = useState("");
  const [carriedEmail, setCarriedEmail] = useState("");

  const goTo = useCallback((next: AuthScreen, message = "") => {
    setLoginMessage(message);
    setScreen(next);
  }, []);
  const carryTo = useCallback((next: AuthScreen, email: string) => {
    setCarriedEmail(email);
    setScreen(next);
  }, []);
  // Back at the sign-in screen with nothing carried, as after a sign-in or a sign-out.
  const restart = useCallback((message: string) => {
    setLoginMessage(message);
    setCarriedEmail("");
    setScreen("login");
  }, []);

  return { screen, loginMessage, carriedEmail, show: setScreen, goTo, carryTo, restart };
}

export type AuthNavigation = ReturnType<typeof useAuthNavigation>;

type AuthScreensProps = {
  navigation: AuthNavigation;
  onAuthenticated: (username: string) => void;
};

export function AuthScreens({ navigation, onAuthenticated }: AuthScreensProps) {
  const { screen, loginMessage, carriedEmail, show, goTo, carryTo } = navigation;
  const backToLogin = (message?: string) => goTo("login", message);
  switch (screen) {
    case "login":
      return (
        <LoginScreen
          loginMessage={loginMessage}
          onAuthenticated={onAuthenticated}
          onCreateAccount={() => goTo("create")}
          onForgotPassword={() => goTo("forgot")}
          onVerifyEmail={() => goTo("requestVerification")}
        />
      );
    case "create":
      return <CreateAccountScreen onBackToLogin={backToLogin} onVerificationRequired={(email) => carryTo("verifyEmail", email)} />;
    case "requestVerification":
      return <RequestVerificationScreen onBackToLogin={backToLogin} onCodeSent={(email) => carryTo("verifyEmail", email)} />;
    case "verifyEmail":
      return <VerifyEmailScreen email={carriedEmail} onBackToLogin={backToLogin} onVerified={(message) => goTo("login", message)} />;
    case "forgot":
      return (
        <ForgotPasswordScreen
          onBackToLogin={backToLogin}
          onCodeSent={(email) => carryTo("recoveryCode", email)}
          onReset={() => goTo("resetLink")}
        />
      );
    case "recoveryCode":
      return (
        <RecoveryCodeScreen
          email={carriedEmail}
          onBackToLogin={backToLogin}
          onDifferentEmail={() => show("forgot")}
          onVerified={() => show("codeReset")}
        />
      );
    case "codeReset":
      return <CodeResetScreen onBackToLogin={backToLogin} />;
    case "resetLink":
      return <ResetLinkScreen onBackToLogin={backToLogin} />;
  }
}
