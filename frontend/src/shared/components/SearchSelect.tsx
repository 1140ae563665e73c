import { Autocomplete, TextField, Tooltip } from "@mui/material";
import { looseMatch } from "../../format/format";
import { colors, ERROR_RED } from "../palette";

export interface SelectOption<V = string> {
  label: string;
  value: V;
}

interface Common<V> {
  options: SelectOption<V>[];
  startAdornment?: React.ReactNode;
  placeholder?: string;
  error?: boolean;
  tooltip?: string;
  disabled?: boolean;
  clearable?: boolean;
  keepOpen?: boolean;
  width?: number | string;
  testId?: string;
}

export interface SingleSelectProps<V> extends Common<V> {
  multiple?: false;
  value: V | null;
  onChange: (value: V | null) => void;
}

export interface MultiSelectProps<V> extends Common<V> {
  multiple: true;
  value: V[];
  onChange: (value: V[]) => void;
}

/** A searchable single or multiple select with the loose match of the page. */
export function SearchSelect<V>(props: SingleSelectProps<V> | MultiSelectProps<V>) {
  const {
    options,
    placeholder,
    error,
    tooltip,
    disabled,
    clearable = true,
    keepOpen,
    width = 240,
    testId,
    startAdornment,
  } = props;
  const filterOptions = (opts: SelectOption<V>[], state: { inputValue: string }) =>
    opts.filter((o) => looseMatch(o.label, state.inputValue));
  const selected = props.multiple
    ? options.filter((o) => props.value.some((v) => Object.is(v, o.value)))
    : (options.find((o) => Object.is(o.value, props.value)) ?? null);

  const control = (
    <Autocomplete<SelectOption<V>, boolean, boolean, false>
      multiple={props.multiple}
      options={options}
      value={selected as never}
      disabled={disabled}
      disableClearable={!clearable}
      disableCloseOnSelect={keepOpen}
      filterOptions={filterOptions}
      getOptionLabel={(o) => o.label}
      isOptionEqualToValue={(a, b) => Object.is(a.value, b.value)}
      onChange={(_e, v) => {
        if (props.multiple) props.onChange(((v as SelectOption<V>[] | null) ?? []).map((o) => o.value));
        else props.onChange((v as SelectOption<V> | null)?.value ?? null);
      }}
      size="small"
      sx={{ width }}
      data-testid={testId}
      slotProps={{
        popper: { sx: { zIndex: 1500 } },
        listbox: {
          sx: {
            fontSize: 13,
            "& .MuiAutocomplete-option.Mui-focused": { backgroundColor: colors.almondineMist[300] },
            '& .MuiAutocomplete-option[aria-selected="true"]': {
              backgroundColor: colors.almondineMist[500],
              fontWeight: 700,
            },
          },
        },
      }}
      renderInput={(params) => (
        <TextField
          {...params}
          InputProps={
            startAdornment
              ? {
                  ...params.InputProps,
                  startAdornment: (
                    <>
                      {startAdornment}
                      {params.InputProps.startAdornment}
                    </>
                  ),
                }
              : params.InputProps
          }
          placeholder={placeholder}
          error={error}
          sx={error ? { "& .MuiOutlinedInput-notchedOutline": { borderColor: `${ERROR_RED} !important` } } : undefined}
        />
      )}
    />
  );
  return tooltip ? (
    <Tooltip title={tooltip}>
      <span>{control}</span>
    </Tooltip>
  ) : (
    control
  );
}
