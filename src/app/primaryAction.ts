import type { LauncherStateSnapshot, PlaySnapshot } from "../commands/launcher";

export type PlayStatus = { busy: boolean; running: boolean; attention: boolean };

export function playStatus(play: PlaySnapshot | null, launching: boolean, launchError: string): PlayStatus {
  const state = play?.state;
  const running = state === "running";
  return {
    running,
    busy: launching || state === "verifying" || state === "launching" || running,
    attention: launchError !== "" || state === "failed" || state === "exited",
  };
}

export function primaryActionLabel(launcher: LauncherStateSnapshot | null, play: PlaySnapshot | null, launching: boolean): string {
  if (play?.state === "running") return "GAME RUNNING";
  if (launching || play?.state === "verifying" || play?.state === "launching") return "LAUNCHING…";
  return launcher ? launcher.primaryAction : "CHECKING";
}
