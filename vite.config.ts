import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The launcher embeds exactly three files: the start page, one script bundle and one style sheet.
export default defineConfig({
  plugins: [react()],
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The start page must hold no inline script, and nothing may be fetched later.
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/testing/setup.ts"],
    // Limits that only stop a hung test: a loaded two-core machine runs a heavy render test for
    // several seconds, far past vitest's 5 s default.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
