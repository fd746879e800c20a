// "ada lovelace" -> "AL", "ada" -> "A", a blank name -> "TR".
export function initials(accountName: string): string {
  const parts = accountName.trim().split(/\s+/).filter(Boolean);
  const letters = parts
    .slice(0, 2)
    .map((part) => Array.from(part)[0].toUpperCase())
    .join("");
  return letters || "TR";
}
