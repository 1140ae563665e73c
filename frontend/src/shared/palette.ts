// The page's colour palettes and the component library theme built on them.

import { createTheme, type Theme } from "@mui/material/styles";

export type Shade = 100 | 200 | 300 | 400 | 500 | 600 | 700 | 800 | 900;

export interface Palette {
  100: string;
  200: string;
  300: string;
  400: string;
  500: string;
  600: string;
  700: string;
  800: string;
  900: string;
  main: string;
  light: string;
  dark: string;
  contrastText: string;
}

function palette(shades: string[], main: Shade, light: Shade, dark: Shade, text: string): Palette {
  const p = {} as Palette;
  ([100, 200, 300, 400, 500, 600, 700, 800, 900] as Shade[]).forEach((s, i) => {
    p[s] = shades[i];
  });
  p.main = p[main];
  p.light = p[light];
  p.dark = p[dark];
  p.contrastText = text;
  return p;
}

export const colors = {
  darkForest: palette(
    ["#D6DAD9", "#C1C7C6", "#ACB5B3", "#99A2A0", "#83908E", "#6E7E7B", "#596B68", "#455955", "#304642"],
    500,
    300,
    800,
    "#0E0E0E",
  ),
  tangerine: palette(
    ["#FFDECC", "#FFCDB2", "#FFBD99", "#FFAC80", "#FF9C66", "#FF8B4D", "#FF7B33", "#FF6B1A", "#FF5A00"],
    500,
    300,
    800,
    "#1A1A1A",
  ),
  sageGarden: palette(
    ["#F6F7F3", "#F1F2EE", "#ECEEE8", "#E7EAE2", "#DEE2D6", "#DFE2D7", "#D9DDD1", "#D5D9CB", "#D0D5C5"],
    500,
    300,
    900,
    "#1A1A1A",
  ),
  almondineMist: palette(
    ["#FCF9F3", "#FAF6ED", "#F8F3E7", "#F7EFE1", "#F5ECDB", "#F3E9D5", "#F1E6CF", "#EEE1C4", "#EEE0C3"],
    500,
    300,
    800,
    "#1A1A1A",
  ),
  ombrelPurple: palette(
    ["#E9E1F3", "#D5C8EA", "#C2AFE1", "#AA91D5", "#9E87C1", "#8D76AE", "#7D669A", "#6D5687", "#5D4673"],
    500,
    300,
    800,
    "#FFFFFF",
  ),
  ombrelBurgundy: palette(
    ["#E9BFBF", "#DA9C9C", "#CB7979", "#BC5656", "#861919", "#741616", "#621212", "#4F0E0E", "#3D0A0A"],
    500,
    300,
    800,
    "#FFFFFF",
  ),
  ombrelDarkYellow: palette(
    ["#FBF1D1", "#F7E3A3", "#F3D575", "#EEC647", "#E2BC41", "#C9A739", "#B09331", "#977E29", "#7E6A21"],
    500,
    300,
    700,
    "#1A1A1A",
  ),
  ombrelLightBlue: palette(
    ["#D9F2FB", "#B3E4F7", "#8DD7F3", "#67C9EF", "#4BB6D8", "#3F9DC1", "#3385AA", "#276C93", "#1B547C"],
    500,
    300,
    800,
    "#FFFFFF",
  ),
  ombrelBlue: palette(
    ["#E1EFE5", "#C4DFCB", "#A6CFB1", "#89BF97", "#569068", "#4D815E", "#437255", "#3A634B", "#305441"],
    500,
    300,
    800,
    "#FFFFFF",
  ),
  ombrelGray: palette(
    ["#F1F1F1", "#E1E1E1", "#D1D1D1", "#C1C1C1", "#959595", "#7E7E7E", "#676767", "#505050", "#393939"],
    500,
    300,
    800,
    "#FFFFFF",
  ),
} as const;

export type PaletteName = keyof typeof colors;

export const FONT_FAMILY = '"Poppins", "Nunito", Arial, sans-serif';

export const SUCCESS_ICON_COLOR = "rgb(86, 144, 104)";
export const ERROR_RED = "#ef4444";

export function createAppTheme(): Theme {
  return createTheme({
    palette: {
      primary: {
        main: colors.darkForest.main,
        light: colors.darkForest.light,
        dark: colors.darkForest.dark,
        contrastText: colors.darkForest.contrastText,
      },
      secondary: {
        main: colors.sageGarden.main,
        light: colors.sageGarden.light,
        dark: colors.sageGarden.dark,
        contrastText: colors.sageGarden.contrastText,
      },
    },
    typography: { fontFamily: FONT_FAMILY },
    // A tooltip text of several lines shows each on its own line.
    components: { MuiTooltip: { styleOverrides: { tooltip: { whiteSpace: "pre-line" } } } },
  });
}
