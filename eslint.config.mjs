// ESLint over the page's own scripts (make test runs it).
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["web/js/vendor/**", "build/**", "node_modules/**"] },
  js.configs.recommended,
  {
    files: ["web/js/**/*.js"],
    languageOptions: { ecmaVersion: 2023, sourceType: "module", globals: { ...globals.browser } },
  },
  {
    files: ["**/*.mjs"],
    languageOptions: { ecmaVersion: 2023, sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
];
