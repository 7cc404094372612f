// The page's lint: TypeScript's recommended rules and React's rules of hooks, over src/ and test/.
// Run by ctest (test "ui-lint") as app/ui/lint/lint, which runs ESLint from app/ui:
//   node lint/node_modules/eslint/bin/eslint.js --config lint/eslint.config.mjs --max-warnings 0 .
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

export default tseslint.config(
  { ignores: ["node_modules/**", "lint/**", "dist/**", "build-tests/**"] },
  {
    files: ["src/**/*.{ts,tsx}", "test/**/*.{ts,tsx}"],
    extends: [tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // A name that starts with "_" is unused on purpose (a key left out of a rest copy, an
      // argument a signature must take).
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_" },
      ],
    },
  },
);
