import { useCallback, useEffect, useRef, useState } from "react";
import { refreshLauncherState, type LauncherStateSnapshot } from "../commands/launcher";

// The launcher's state while a player is signed in: asked for at each sign-in and, on the
// development channel, every second after. `forget` drops it at sign-out.
export function useLauncherState(signedIn: boolean, channel: string | undefined) {
  const [launcher, setLauncher] = useState<LauncherStateSnapshot | null>(null);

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

  const forget = useCallback(() => setLauncher(null), []);
  return { launcher, refresh, forget };
}
