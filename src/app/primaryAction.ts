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

// Why the player's last PLAY did not bring the game up: the start's own failure, else the failed
// play record's message (a game that started and then exited is not a failed PLAY).
export function playFailure(play: PlaySnapshot | null, launchError: string): string {
  if (launchError !== "") return launchError;
  return play?.state === "failed" ? play.message : "";
}

export function primaryActionLabel(launcher: LauncherStateSnapshot | null, play: PlaySnapshot | null, launching: boolean): string {
  if (play?.state === "running") return "GAME RUNNING";
  if (launching || play?.state === "verifying" || play?.state === "launching") return "LAUNCHING…";
  return launcher ? launcher.primaryAction : "CHECKING";
}
