import { defineConfig } from "vitest/config";

// Page tests of the built page in Chromium; one browser at a time, bounded everywhere.
export default defineConfig({
  test: {
    root: ".",
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
    teardownTimeout: 10_000,
  },
});
