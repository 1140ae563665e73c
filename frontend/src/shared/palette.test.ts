// The palettes, and the text colour that reads on their shades.
import { describe, expect, it } from "vitest";
import { hexToRgb, textColorFor } from "../format/format";
import { colors } from "./palette";

describe("textColorFor", () => {
  it.each([
    ["darkForest", 900, "#fff"],
    ["almondineMist", 500, "#000"],
    ["ombrelBurgundy", 500, "#fff"],
    ["tangerine", 100, "#000"],
  ] as const)("on %s %s the text is %s", (name, shade, expected) => {
    expect(textColorFor(hexToRgb(colors[name][shade])!)).toBe(expected);
  });
});

describe("palette", () => {
  it("derives main, light and dark from the shades", () => {
    expect(colors.darkForest.main).toBe("#83908E");
    expect(colors.darkForest.dark).toBe("#455955");
    expect(colors.sageGarden.dark).toBe("#D0D5C5");
    expect(colors.ombrelDarkYellow.dark).toBe("#B09331");
    expect(colors.ombrelGray.contrastText).toBe("#FFFFFF");
  });
});
