/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  build: { target: "es2022", assetsInlineLimit: 0 },
  // The tests read the shell's grant list from config/.
  server: { port: 1420, strictPort: true, fs: { allow: [".", "../config"] } },
  // The style sheets reach the tests as text, for the checks of their colours.
  test: {
    environment: "jsdom",
    css: { include: [/\/styles\/theme\.css/] },
    setupFiles: ["src/test/setup.ts"],
  },
});
