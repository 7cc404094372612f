// The page's restoration filter steps: water reflection, dust removal and defringe.
export * from "./defringe";
export * from "./dust";
export * from "./water";
