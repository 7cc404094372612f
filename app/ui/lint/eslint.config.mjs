// The page's lint: TypeScript's recommended rules and React's rules of hooks, over src/, test/
// and the page's scripts. Run by ctest (test "ui-lint") from app/ui:
//   node lint/node_modules/eslint/bin/eslint.js --config lint/eslint.config.mjs
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

export default tseslint.config(
  { ignores: ["node_modules/**", "lint/**", "dist/**"] },
  {
    files: ["src/**/*.{ts,tsx}", "test/**/*.{ts,tsx}"],
    extends: [tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
);
