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
  onFilesChanged: () => void;
  onAuthenticationExpired: (message: string) => void;
};

// The failures of a start that say the game files are not what the launcher state claimed.
const FILE_FAILURES = new Set(["repairRequired", "notInstalled", "updateRequired"]);

// What the primary action does: PLAY starts the game, any other action opens the downloads view.
// A failed start is shown on the home view, except an expired sign-in, which the shell hands on. A
// start refused for the game files asks for the launcher state again (`onFilesChanged`), so that
// the action offers what the files now need while the failure's sentence stays.
export function usePrimaryAction({ launcher, play, takePlay, onDownloads, onFilesChanged, onAuthenticationExpired }: PrimaryActionOptions) {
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
      else {
        setLaunchError(failureText(failure));
        if (failure instanceof LauncherCommandError && FILE_FAILURES.has(failure.kind)) onFilesChanged();
      }
    } finally {
      setLaunching(false);
    }
  }

  return { launchError, launching, status, run };
}

const isFree = (active: Element | null) => active === null || active === document.body;

// The home view's action is the primary action: it has the focus when the view opens, and takes
// it once it can act again while nothing else holds the focus (after sign-in). While it cannot
// act, a focus it had waits on the content area (see the focus rescue).
//
// `handOnAfterRefresh` is for the step of the road that ends in a refresh (an installation that
// completes): the focus, wherever it is at that moment, moves on to the primary action once a
// newer launcher state has arrived and the action can act, unless the player has moved it meanwhile.
export function usePrimaryFocus(view: ShellView, primaryDisabled: boolean, launcher: LauncherStateSnapshot | null) {
  const primaryButton = useRef<HTMLButtonElement>(null);
  const shownView = useRef<ShellView | null>(null);
  const latestLauncher = useRef(launcher);
  latestLauncher.current = launcher;
  const handOn = useRef<{ from: Element | null; launcher: LauncherStateSnapshot | null } | null>(null);
  useEffect(() => {
    const opened = shownView.current !== view;
    shownView.current = view;
    if (view !== "home" || primaryDisabled) return;
    const active = document.activeElement;
    if (opened || isFree(active)) primaryButton.current?.focus();
  }, [view, primaryDisabled]);
  useEffect(() => {
    const pending = handOn.current;
    if (!pending || primaryDisabled || launcher === pending.launcher) return;
    handOn.current = null;
    const active = document.activeElement;
    // Where the focus was, or the heading of that view, where the focus rescue parks a focus
    // whose control went (APPLY UPDATE, once the update is applied).
    const scope = pending.from?.closest("[data-focus-scope]");
    const parked = active !== null && scope?.isConnected === true && scope.contains(active) && active.matches("h1[tabindex]");
    if (active === pending.from || isFree(active) || parked) primaryButton.current?.focus();
  }, [launcher, primaryDisabled]);
  const handOnAfterRefresh = () => {
    handOn.current = { from: document.activeElement, launcher: latestLauncher.current };
  };
  return { primaryButton, handOnAfterRefresh };
}
