// Lint rules of the page: ESLint's and typescript-eslint's recommended sets and the rules of
// React hooks; formatting is Prettier's alone (npm run format).
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import prettier from "eslint-config-prettier/flat";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig(
  // the build's output and the code generated from the bridge contract
  globalIgnores(["dist/", "src/bridge/app.ts", "src/bridge/records.ts", "src/bridge/pageEvent.ts"]),
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      // The page is not compiled by the React Compiler: its diagnostics about refs read or
      // written during render, state set in effects, module variables written by test probes,
      // mutated memoised values and memo dependency lists judge code for that compiler.
      "react-hooks/refs": "off",
      "react-hooks/set-state-in-effect": "off",
      "react-hooks/globals": "off",
      "react-hooks/immutability": "off",
      "react-hooks/use-memo": "off",
      "react-hooks/preserve-manual-memoization": "off",
      "react-hooks/incompatible-library": "off",
    },
  },
  {
    files: ["scripts/**", "*.config.{js,ts}"],
    languageOptions: { globals: globals.node },
  },
  prettier,
);
