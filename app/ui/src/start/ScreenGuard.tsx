// Keeps the window from going blank when the screen fails to render: the failure is written to
// the console and shown as text in place of the screen.
import React from "react";
import { t } from "../i18n";
import { messageOf } from "../bridge";

interface State {
  message: string | null;
}

export class ScreenGuard extends React.Component<{ children: React.ReactNode }, State> {
  state: State = { message: null };

  static getDerivedStateFromError(error: unknown): State {
    return { message: messageOf(error) };
  }

  componentDidCatch(error: unknown): void {
    console.error("[Lumaquill]", messageOf(error));
  }

  render() {
    if (this.state.message === null) return this.props.children;
    return (
      <div className="app-shell is-window" data-state="error">
        <div className="center">
          <div className="preview">
            <div className="preview-empty">
              <img className="empty-logo" src="icons/logo-mark@2x.png" alt="" draggable={false} />
              <h2>Lumaquill</h2>
              <p className="status-error">{t(this.state.message)}</p>
            </div>
          </div>
        </div>
      </div>
    );
  }
}
