import { useCallback, useEffect, useRef, useState } from "react";
import { bootstrap, getSettings, logout, refreshLauncherState } from "../commands/launcher";
import type { BootstrapSnapshot, LauncherStateSnapshot } from "../commands/launcher";
import { CreateAccountScreen } from "../auth/CreateAccountScreen";
import { ForgotPasswordScreen } from "../auth/ForgotPasswordScreen";
import { LoginScreen } from "../auth/LoginScreen";
import { RecoveryCodeScreen } from "../auth/RecoveryCodeScreen";
import { RequestVerificationScreen } from "../auth/RequestVerificationScreen";
import { CodeResetScreen, ResetLinkScreen } from "../auth/ResetScreens";
import { VerifyEmailScreen } from "../auth/VerifyEmailScreen";
import { applyDisplaySettings } from "./displaySettings";
import { useFocusRescue } from "../components/focusRescue";
import { useFocusRing } from "../components/focusRing";
import { MainShell } from "./MainShell";

export type AuthScreen =
  | "login"
  | "create"
  | "requestVerification"
  | "verifyEmail"
  | "forgot"
  | "recoveryCode"
  | "codeReset"
  | "resetLink";

export function LauncherApp() {
  const [start, setStart] = useState<BootstrapSnapshot | null>(null);
  const [accountName, setAccountName] = useState<string | null>(null);
  const [launcher, setLauncher] = useState<LauncherStateSnapshot | null>(null);
  const [authScreen, setAuthScreen] = useState<AuthScreen>("login");
  const [loginMessage, setLoginMessage] = useState("");
  const [carriedEmail, setCarriedEmail] = useState("");
  useFocusRescue();
  useFocusRing();

  useEffect(() => {
    // Both start at once; either may answer first. Without a start record the placeholder stays.
    bootstrap().then(setStart, () => undefined);
    getSettings().then(applyDisplaySettings, () => undefined);
  }, []);

  const goTo = useCallback((screen: AuthScreen, message = "") => {
    setLoginMessage(message);
    setAuthScreen(screen);
  }, []);
  const carryTo = useCallback((screen: AuthScreen, email: string) => {
    setCarriedEmail(email);
    setAuthScreen(screen);
  }, []);

  // Counts sign-ins and sign-outs: a refresh reply is taken only while the sign-in that asked
  // for it lasts.
  const signInCount = useRef(0);
  const refresh = useCallback(() => {
    const asked = signInCount.current;
    refreshLauncherState().then(
      (state) => {
        if (signInCount.current === asked) setLauncher(state);
      },
      () => undefined,
    );
  }, []);

  const signedIn = accountName !== null;
  const channel = start?.channel;
  useEffect(() => {
    if (!signedIn) return;
    signInCount.current += 1;
    refresh();
    // The development channel's content changes under the player's feet; follow it every second.
    const timer = channel === "development" ? window.setInterval(refresh, 1000) : undefined;
    return () => {
      window.clearInterval(timer);
      signInCount.current += 1;
    };
  }, [signedIn, channel, refresh]);

  const signOut = useCallback(async (message: string) => {
    // Whatever the launcher answers, the page is signed out afterwards.
    await logout().catch(() => undefined);
    setAccountName(null);
    setLauncher(null);
    setLoginMessage(message);
    setCarriedEmail("");
    setAuthScreen("login");
  }, []);

  if (start === null) return <main className="start-placeholder" aria-label="Starting Torvane" />;

  if (accountName !== null) {
    return (
      <MainShell
        accountName={accountName}
        launcher={launcher}
        onRefreshLauncher={refresh}
        onLogout={() => void signOut("")}
        onAuthenticationExpired={(message) => void signOut(message)}
      />
    );
  }

  const backToLogin = (message?: string) => goTo("login", message);
  switch (authScreen) {
    case "login":
      return (
        <LoginScreen
          loginMessage={loginMessage}
          onAuthenticated={(username) => {
            setLoginMessage("");
            setCarriedEmail("");
            setAccountName(username);
          }}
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
          onDifferentEmail={() => setAuthScreen("forgot")}
          onVerified={() => setAuthScreen("codeReset")}
        />
      );
    case "codeReset":
      return <CodeResetScreen onBackToLogin={backToLogin} />;
    case "resetLink":
      return <ResetLinkScreen onBackToLogin={backToLogin} />;
  }
}
