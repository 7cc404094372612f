// The page's layout, as clang-format's is for the C++ (test "ui-format"; `lint/format --fix`).
export default {
  printWidth: 110,
  semi: true,
  singleQuote: false,
  trailingComma: "all",
  arrowParens: "always",
};
