/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

// esbuild leaves the characters of regular expression literals as they are; \uXXXX means the same
// code unit there as in strings (a pair of them one code point under the u flag).
function asciiScripts(): Plugin {
  return {
    name: "ascii-scripts",
    apply: "build",
    enforce: "post",
    generateBundle(_, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type === "chunk") {
          chunk.code = chunk.code.replace(/[^\0-\x7f]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
        }
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), asciiScripts()],
  build: { target: "es2022", assetsInlineLimit: 0 },
  // Scripts in ASCII, other characters as escapes: the engine holds a script of Latin-1 characters
  // in one byte per character, and one with a single character beyond them in two for the whole file.
  esbuild: { charset: "ascii" },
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
