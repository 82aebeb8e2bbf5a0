/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  build: { target: "es2022", assetsInlineLimit: 0 },
  // `npm run dev`: the page for a development build of the window (cmake -DBRINDLEX_DEV_SERVER=ON),
  // which loads it from http://localhost:1420/ with live reloading. The tests read the shell's grant
  // list from config/.
  server: { host: "localhost", port: 1420, strictPort: true, fs: { allow: [".", "../config"] } },
  // In the tests a sheet is empty text, but for the theme, whose colours the contrast test reads
  // (the sheets test reads every sheet from disk).
  test: {
    environment: "jsdom",
    // The 5,000-row list cases take seconds in jsdom on a busy machine; 5 s would fail them for no fault.
    testTimeout: 30_000,
    css: { include: [/\/styles\/theme\.css/] },
    setupFiles: ["src/test/setup.ts"],
  },
});
