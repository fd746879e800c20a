// Preview builds carry a "-preview" suffix that the player does not need to read.
export function displayVersion(version: string): string {
  return version.replace(/-preview$/i, "");
}
