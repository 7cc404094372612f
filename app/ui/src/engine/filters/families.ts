// Every family of page filter kernels. A family lands by filling its module's `kernels`
// table; a new family module is one more line here.
import * as adjust from "../adjust/kernels";
import * as restore from "../restore/kernels";
import * as basicMapped from "./basic-mapped";
import * as colour from "./colour";
import * as contrast from "./contrast";
import * as detail from "./detail";
import * as face from "./face";
import type { FilterKernels } from "./kit";
import * as landscape from "./landscape";
import * as light from "./light";
import * as localContrast from "./local-contrast";
import * as mono from "./mono";
import * as noise from "./noise";
import * as shape from "./shape";
import * as skin from "./skin";
import * as softFocus from "./soft-focus";

export const FAMILIES: ReadonlyArray<{ readonly kernels: FilterKernels }> = [
  basicMapped,
  shape,
  light,
  colour,
  landscape,
  mono,
  detail,
  contrast,
  skin,
  face,
  restore,
  adjust,
  localContrast,
  noise,
  softFocus,
];
