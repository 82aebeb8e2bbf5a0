// The page's house rules: the hooks' rules, the floors (no import runs upward) and bridge.ts as the
// one door to the core, the shell and their servers.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import importPlugin from "eslint-plugin-import";

const AREAS = ["accounts", "assistant", "composer", "filters", "folders", "messages", "reader", "settings", "window"];
const area = (a) => `./src/${a}`;
// Floors from the ground up: commands.ts, i18n/ and kit/; bridge.ts; api.ts, shell.ts and stores/;
// state/; the areas; app/; main.tsx. An import may only reach down.
const FLOORS = [
  { target: "./src/i18n", from: "./src", except: ["./i18n"], message: "i18n/ is the ground" },
  { target: "./src/kit", from: "./src", except: ["./kit", "./i18n", "./commands.ts"], message: "kit/ stands on commands and i18n alone" },
  { target: "./src/state", from: "./src", except: ["./state", "./commands.ts"], message: "state/ is pure: commands and state alone" },
  {
    target: ["./src/bridge.ts", "./src/api.ts", "./src/shell.ts", "./src/stores"],
    from: ["./src/state", "./src/app", "./src/main.tsx", ...AREAS.map(area)],
    message: "the core's door stands below the view",
  },
  { target: AREAS.map(area), from: ["./src/app", "./src/main.tsx"], message: "areas stand below app/" },
  { target: "./src/app", from: "./src/main.tsx", message: "app/ stands below main.tsx" },
  { target: "./src", from: "./src/test", message: "test doubles are for tests" },
];
const ONE_DOOR = "only bridge.ts reaches the core, the shell and their servers (invoke, shell, listen, frame documents)";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  // A rest element leaves out what it names on purpose.
  { rules: { "@typescript-eslint/no-unused-vars": ["error", { ignoreRestSiblings: true }] } },
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks, import: importPlugin },
    settings: {
      "import/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } },
      "import/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
    },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // A package that names its files only in "exports", which this resolver does not read; tsc
      // resolves it.
      "import/no-unresolved": ["error", { ignore: ["\\?raw$", "^@csstools/css-tokenizer$"] }],
      "import/no-cycle": "error",
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: { "import/no-restricted-paths": ["error", { zones: FLOORS }] },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/bridge.ts", "src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: {
      "no-restricted-globals": ["error", ...["fetch", "XMLHttpRequest", "EventSource", "WebSocket"].map((name) => ({ name, message: ONE_DOOR }))],
      "no-restricted-properties": [
        "error",
        ...["window", "globalThis", "self"].flatMap((object) =>
          ["fetch", "webkit", "__brindlex_event"].map((property) => ({ object, property, message: ONE_DOOR })),
        ),
      ],
      "no-restricted-syntax": [
        "error",
        { selector: "MemberExpression[property.name='webkit']", message: ONE_DOOR },
        { selector: "Literal[value=/^brindlex:/]", message: ONE_DOOR },
        { selector: "TemplateElement[value.raw=/brindlex:/]", message: ONE_DOOR },
      ],
    },
  },
);
