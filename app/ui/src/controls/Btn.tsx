// The shared button: a focusable box of class `ui-btn` that answers clicks, Enter and Space.
import React from "react";

export interface BtnProps extends Omit<React.HTMLAttributes<HTMLDivElement>, "onClick" | "role"> {
  disabled?: boolean;
  onClick?: () => void;
  className?: string;
  role?: string;
  children?: React.ReactNode;
}

export function classNames(...parts: Array<string | false | null | undefined>): string {
  return parts.filter(Boolean).join(" ");
}

export function Btn({ disabled = false, onClick, className, role = "button", children, ...rest }: BtnProps) {
  const activate = () => {
    if (!disabled && onClick) onClick();
  };
  return (
    <div
      {...rest}
      className={classNames("ui-btn", className, disabled && "is-disabled")}
      role={role}
      tabIndex={disabled ? -1 : 0}
      aria-disabled={disabled ? true : undefined}
      onClick={activate}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          activate();
        }
      }}
    >
      {children}
    </div>
  );
}
