import { useCallback, useEffect, useState } from "react";
import { bootstrap, getSettings, logout } from "../commands/launcher";
import type { BootstrapSnapshot } from "../commands/launcher";
import { applyDisplaySettings } from "./displaySettings";
import { useFocusRescue } from "../components/focusRescue";
import { useFocusRing } from "../components/focusRing";
import { useTabWrap } from "../components/tabWrap";
import { AuthScreens, useAuthNavigation } from "./AuthScreens";
import { MainShell } from "./MainShell";
import { useLauncherState } from "./useLauncherState";

// The start record; the display settings are applied as soon as they arrive.
function useStartRecord() {
  const [start, setStart] = useState<BootstrapSnapshot | null>(null);
  useEffect(() => {
    // Both start at once; either may answer first. Without a start record the placeholder stays.
    bootstrap().then(setStart, () => undefined);
    getSettings().then(applyDisplaySettings, () => undefined);
  }, []);
  return start;
}

export function LauncherApp() {
  useFocusRescue();
  useFocusRing();
  useTabWrap();
  const start = useStartRecord();
  const [accountName, setAccountName] = useState<string | null>(null);
  const navigation = useAuthNavigation();
  const { launcher, refresh, forget, relocate } = useLauncherState(accountName !== null, start?.channel);

  const { restart } = navigation;
  const signOut = useCallback(
    async (message: string) => {
      // Whatever the launcher answers, the page is signed out afterwards.
      await logout().catch(() => undefined);
      setAccountName(null);
      forget();
      restart(message);
    },
    [forget, restart],
  );

  if (start === null) return <main className="start-placeholder" aria-label="Starting Torvane" />;

  if (accountName !== null) {
    return (
      <MainShell
        accountName={accountName}
        launcher={launcher}
        onRefreshLauncher={refresh}
        onInstallRootChanged={relocate}
        onLogout={() => void signOut("")}
        onAuthenticationExpired={(message) => void signOut(message)}
      />
    );
  }

  return (
    <AuthScreens
      navigation={navigation}
      onAuthenticated={(username) => {
        restart("");
        setAccountName(username);
      }}
    />
  );
}
