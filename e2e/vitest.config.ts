import { defineConfig } from "vitest/config";

// Page tests of the built page in Chromium; one browser at a time, bounded everywhere.
export default defineConfig({
  test: {
    root: ".",
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    // Limits that only stop a hung test, wide enough for a loaded two-core machine.
    testTimeout: 90_000,
    hookTimeout: 90_000,
    teardownTimeout: 10_000,
  },
});
