// Labels and value texts of the what-if tiles.

import { formatNumber } from "../format/format";

/** No label for one alternative; High/Low for two; High/Medium/Low for three. */
export function alternativeLabels(count: number): (string | undefined)[] {
  if (count === 2) return ["High", "Low"];
  if (count === 3) return ["High", "Medium", "Low"];
  return Array.from({ length: count }, () => undefined);
}

/** The page's number format: two decimals when the value has a fraction, else none. */
export function valueText(value: number): string {
  return formatNumber(value, !Number.isInteger(value));
}
