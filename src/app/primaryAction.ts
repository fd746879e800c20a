import type { LauncherStateSnapshot, PlaySnapshot } from "../commands/launcher";

export type PlayStatus = { busy: boolean; running: boolean; attention: boolean };

// A game that closed by itself with exit code 0 needs nothing from the player; any other end does.
export function playStatus(play: PlaySnapshot | null, launching: boolean, launchError: string): PlayStatus {
  const state = play?.state;
  const running = state === "running";
  const endedBadly = state === "failed" || (state === "exited" && play?.exitCode !== 0);
  return {
    running,
    busy: launching || state === "verifying" || state === "launching" || running,
    attention: launchError !== "" || endedBadly,
  };
}

export function primaryActionLabel(launcher: LauncherStateSnapshot | null, play: PlaySnapshot | null, launching: boolean): string {
  if (play?.state === "running") return "GAME RUNNING";
  if (launching || play?.state === "verifying" || play?.state === "launching") return "LAUNCHING…";
  return launcher ? launcher.primaryAction : "CHECKING";
}
