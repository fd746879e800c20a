import { useEffect, useRef, useState } from "react";
import { failureText, getPlayState, LauncherCommandError, startGame } from "../commands/launcher";
import type { LauncherStateSnapshot, PlaySnapshot } from "../commands/launcher";
import { newerPlay } from "./operationRecords";
import { playStatus } from "./primaryAction";
import type { ShellView } from "./Sidebar";
import { useStateEvent } from "./useStateEvent";

// The game's newest play record: read once when the shell opens, then followed by the play-state
// event for as long as the shell is shown.
export function usePlayRecord() {
  const [play, setPlay] = useState<PlaySnapshot | null>(null);
  const takePlay = (record: PlaySnapshot) => setPlay((current) => newerPlay(current, record));
  useEffect(() => {
    getPlayState().then(takePlay, () => undefined);
  }, []);
  useStateEvent("play-state", takePlay);
  return { play, takePlay };
}

type PrimaryActionOptions = {
  launcher: LauncherStateSnapshot | null;
  play: PlaySnapshot | null;
  takePlay: (record: PlaySnapshot) => void;
  onDownloads: () => void;
  onAuthenticationExpired: (message: string) => void;
};

// What the primary action does: PLAY starts the game, any other action opens the downloads view.
// A failed start is shown on the home view, except an expired sign-in, which the shell hands on.
export function usePrimaryAction({ launcher, play, takePlay, onDownloads, onAuthenticationExpired }: PrimaryActionOptions) {
  const [launchError, setLaunchError] = useState("");
  const [launching, setLaunching] = useState(false);
  const status = playStatus(play, launching, launchError);

  async function run() {
    if (!launcher || status.busy) return;
    if (launcher.primaryAction !== "PLAY") {
      onDownloads();
      return;
    }
    setLaunchError("");
    setLaunching(true);
    try {
      takePlay(await startGame());
    } catch (failure) {
      if (failure instanceof LauncherCommandError && failure.kind === "authenticationExpired") onAuthenticationExpired(failure.message);
      else setLaunchError(failureText(failure));
    } finally {
      setLaunching(false);
    }
  }

  return { launchError, launching, status, run };
}

// The home view's action is the primary action: it has the focus when the view opens, and takes
// it once it can act again while nothing else holds the focus (after sign-in). While it cannot
// act, a focus it had waits on the content area (see the focus rescue).
export function usePrimaryFocus(view: ShellView, primaryDisabled: boolean) {
  const primaryButton = useRef<HTMLButtonElement>(null);
  const shownView = useRef<ShellView | null>(null);
  useEffect(() => {
    const opened = shownView.current !== view;
    shownView.current = view;
    if (view !== "home" || primaryDisabled) return;
    const active = document.activeElement;
    if (opened || active === null || active === document.body) primaryButton.current?.focus();
  }, [view, primaryDisabled]);
  return primaryButton;
}
