export { Btn, classNames } from "./Btn";
export { Icon, iconPath } from "./Icon";
export type { IconTone } from "./Icon";
export { BrandName, PRODUCT_NAME, studioWord } from "./BrandName";
export { SliderControl } from "./SliderControl";
export { TagInput } from "./TagInput";
export { cleanTag, MAX_TAGS } from "./tag-rules";
export { ICON_NAMES, ICON_TONES } from "./icon-names";
export type { IconName } from "./icon-names";
