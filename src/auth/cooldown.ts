import { useEffect, useState } from "react";
import { LauncherCommandError } from "../commands/launcher";

const RATE_LIMIT_FALLBACK_SECONDS = 60;
export const CODE_SENT_COOLDOWN_SECONDS = 30;

// 30 -> "00:30", 90 -> "01:30", 6000 -> "100:00".
export function formatCountdown(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  return `${String(minutes).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
}

// A whole-second cool-down that a ticker lowers once a second while the screen is shown.
export function useCooldown(initialSeconds: number) {
  const [seconds, setSeconds] = useState(initialSeconds);
  useEffect(() => {
    const ticker = window.setInterval(() => setSeconds((left) => (left > 0 ? left - 1 : 0)), 1000);
    return () => window.clearInterval(ticker);
  }, []);
  return [seconds, setSeconds] as const;
}

// The wait a rate-limit failure asks for, or none for every other failure.
export function rateLimitWait(failure: unknown): number | undefined {
  if (!(failure instanceof LauncherCommandError) || failure.kind !== "rateLimited") return undefined;
  return failure.retryAfterSeconds ?? RATE_LIMIT_FALLBACK_SECONDS;
}
