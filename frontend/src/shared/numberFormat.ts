// The number format every Number field reads and shows numbers in. The page's settings
// provide the project's; the shared code only knows this context.

import { createContext, useContext } from "react";
import type { NumberFormat } from "../format/localNumbers";

/** Decimal point and "," between thousands: the format of a project whose settings are not read yet. */
export const DEFAULT_NUMBER_FORMAT: NumberFormat = { decimal: ".", thousands: "," };

/** The project's number format; null until its settings are read. */
export const NumberFormatContext = createContext<NumberFormat | null>(null);

/** The format in which a Number field reads what the user types: the project's, or the default before it is known. */
export function useNumberFormat(): NumberFormat {
  return useContext(NumberFormatContext) ?? DEFAULT_NUMBER_FORMAT;
}
