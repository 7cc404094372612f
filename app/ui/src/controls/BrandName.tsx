// The product name: the word mark image, then the studio word when the name carries one.
import React from "react";

export const PRODUCT_NAME = "Lumaquill";

// The studio word after the product name ("" for the bare name); null when the name does not
// start with the product name.
export function studioWord(name: string): string | null {
  const m = /^Lumaquill(?:\s*)(.*)$/s.exec(name);
  return m ? m[1] : null;
}

export function BrandName({ name }: { name: string }) {
  const rest = studioWord(name);
  if (rest === null) return <span className="brand-name">{name}</span>;
  return (
    <span className="brand-name" aria-label={name}>
      <img className="brand-wordmark" src="icons/wordmark@2x.png" alt={PRODUCT_NAME} draggable={false} />
      {rest !== "" && <span className={`brand-module brand-${rest.toLowerCase()}`}>{rest}</span>}
    </span>
  );
}
