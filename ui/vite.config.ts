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
  // The style sheets reach the tests as text, for the checks of their colours.
  test: {
    environment: "jsdom",
    css: { include: [/\/styles\/theme\.css/] },
    setupFiles: ["src/test/setup.ts"],
  },
});
