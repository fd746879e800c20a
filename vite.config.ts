import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The launcher embeds exactly three files from dist/: the start page, one script bundle and one
// style sheet. Nothing may be inlined into the page, since its policy allows no inline script.
export default defineConfig({
  plugins: [react()],
  base: "/",
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
});
