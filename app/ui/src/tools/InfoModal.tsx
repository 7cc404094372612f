// The modal frame of the information windows: a dimmed cover over the whole page with the card
// centred on it, drawn into the document body; a press on the cover itself closes it.
import React from "react";
import ReactDOM from "react-dom";
import { classNames } from "../controls";

export interface InfoModalProps {
  title: string;
  className?: string;
  onClose: () => void;
  children: React.ReactNode;
}

export function InfoModal({ title, className, onClose, children }: InfoModalProps) {
  return ReactDOM.createPortal(
    <div
      className="modal-cover info-cover"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className={classNames("modal", "info-card", className)} role="dialog" aria-label={title}>
        <div className="modal-title">{title}</div>
        {children}
      </div>
    </div>,
    document.body,
  );
}
