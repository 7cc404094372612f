// React test helpers: `act`, `Simulate` and a mount into a fresh element of the jsdom window.
import React from "react";
import ReactDOM from "react-dom";
import TestUtils from "react-dom/test-utils";

export const { act, Simulate } = TestUtils;

export async function mount(
  element: React.ReactElement,
): Promise<{ root: HTMLElement; unmount: () => void }> {
  const root = document.createElement("div");
  document.body.appendChild(root);
  await act(async () => {
    ReactDOM.render(element, root);
  });
  return {
    root,
    unmount: () => {
      ReactDOM.unmountComponentAtNode(root);
      root.remove();
    },
  };
}
