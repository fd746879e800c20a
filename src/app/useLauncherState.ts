import { useCallback, useEffect, useRef, useState } from "react";
import { refreshLauncherState, type LauncherStateSnapshot } from "../commands/launcher";

// The launcher's state while a player is signed in: asked for at each sign-in and, on the
// development channel, every second after. `forget` drops it at sign-out; `relocate` drops it and
// asks anew once the install location has changed, since the held state describes the old one.
// `refresh` resolves with the reply it took, or null when it failed or was dropped.
export function useLauncherState(signedIn: boolean, channel: string | undefined) {
  const [launcher, setLauncher] = useState<LauncherStateSnapshot | null>(null);

  // Counts sign-ins, sign-outs and changes of the install location: a refresh reply is taken only
  // while what it was asked about lasts.
  const epoch = useRef(0);
  const refresh = useCallback((): Promise<LauncherStateSnapshot | null> => {
    const asked = epoch.current;
    return refreshLauncherState().then(
      (state) => {
        if (epoch.current !== asked) return null;
        setLauncher(state);
        return state;
      },
      () => null,
    );
  }, []);

  useEffect(() => {
    if (!signedIn) return;
    epoch.current += 1;
    void refresh();
    // The development channel's content changes under the player's feet; follow it every second.
    const timer = channel === "development" ? window.setInterval(() => void refresh(), 1000) : undefined;
    return () => {
      window.clearInterval(timer);
      epoch.current += 1;
    };
  }, [signedIn, channel, refresh]);

  const forget = useCallback(() => setLauncher(null), []);
  const relocate = useCallback(() => {
    epoch.current += 1;
    setLauncher(null);
    void refresh();
  }, [refresh]);
  return { launcher, refresh, forget, relocate };
}
