/*
 * Compiles a spreadsheet number-format code into sections of tokens, then renders numbers, dates
 * and text with them. Parse splits the code at each semicolon and turns each part into tokens.
 * Finish then settles what m means, what kind of section each part is, and what each comma does.
 * Compile notes whether the code is General and which section takes text. Format picks a section
 * by its conditions or by the value's sign and renders it in one of three ways: as a date through
 * DateOfSerial, as literal text, or as a number through RenderNumber. Plain digits, exponents and
 * fractions all round with Fixed to 15 significant digits.
 */
#include "app/dataimport/number_format.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace dataimport {

// From kYear2 on, IsDatePart treats every kind as a date or time part, so a new number kind must
// be placed before kYear2.
struct NumberFormat::Token {
  enum class Kind {
    kLiteral,
    kZero,
    kHash,
    kQuestion,
    kPoint,
    kComma,
    kPercent,
    kExponent,
    kSlash,
    kText,
    kGeneral,
    kYear2,
    kYear4,
    kMonth,
    kMonth2,
    kMonthAbbr,
    kMonthName,
    kMonthLetter,
    kDay,
    kDay2,
    kDayAbbr,
    kDayName,
    kHour,
    kHour2,
    kMinute,
    kMinute2,
    kSecond,
    kSecond2,
    kAmPm,
    kSubsecond,
    kElapsedHours,
    kElapsedMinutes,
    kElapsedSeconds
  };
  Kind kind = Kind::kLiteral;
  std::string text;   // literal text, the AM/PM spelling, the exponent letter
  int count = 0;      // exponent digits, digits of a fraction of seconds, width of an elapsed part
  bool plus = false;  // exponent always signed
};

// A section's tokens plus what Finish derives from them. point, exponent and slash hold the index
// of the first such token, or -1 if there is none. percent counts % signs, and scale counts commas
// that divide by a thousand. op and bound hold a [condition] when has_condition is set.
struct NumberFormat::Section {
  std::vector<Token> tokens;
  bool has_condition = false;
  std::string op;
  double bound = 0;
  bool date = false;
  bool numeric = false;  // digit placeholders or General
  bool text = false;     // holds @
  bool twelve_hour = false;
  int subsecond = 0;
  bool grouping = false;
  int scale = 0;
  int percent = 0;
  int point = -1;
  int exponent = -1;
  int slash = -1;
};

// All sections of a code. text_section is the index of the section that formats text, or -1.
// general marks a code that formats as General.
struct NumberFormat::Compiled {
  std::vector<Section> sections;
  int text_section = -1;
  bool general = false;
};

namespace {

using Token = NumberFormat::Token;
using Kind = Token::Kind;
using Section = NumberFormat::Section;

// Format falls back to General for a date section given a serial at or past this one.
constexpr double kMaxSerial = 2958466.0;  // 10000-01-01

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Folds only ASCII letters, so multi-byte UTF-8 characters pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is folded, so word must be given in lower case. Callers pass an i no greater than the
// text's size.
bool StartsWithFold(std::string_view text, std::size_t i, std::string_view word) {
  if (text.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (Lower(text[i + k]) != word[k]) return false;
  }
  return true;
}

bool IsPlaceholder(Kind k) { return k == Kind::kZero || k == Kind::kHash || k == Kind::kQuestion; }

// kAmPm, kSubsecond and the elapsed kinds count as date parts too, so any one of them makes a
// section a date section.
bool IsDatePart(Kind k) { return k >= Kind::kYear2; }

bool IsHour(Kind k) { return k == Kind::kHour || k == Kind::kHour2 || k == Kind::kElapsedHours; }
bool IsSecond(Kind k) { return k == Kind::kSecond || k == Kind::kSecond2 || k == Kind::kElapsedSeconds; }

// Adjacent literals merge into one token. That keeps "16" after a fraction bar as a single token,
// which RenderFraction reads as a fixed denominator.
void AddLiteral(Section& s, std::string_view text) {
  if (!s.tokens.empty() && s.tokens.back().kind == Kind::kLiteral) {
    s.tokens.back().text += text;
  } else {
    s.tokens.push_back(Token{Kind::kLiteral, std::string(text)});
  }
}

void Add(Section& s, Kind kind, int count = 0) { s.tokens.push_back(Token{kind, {}, count}); }

// The number of times c repeats from i on, any letter case.
std::size_t Run(std::string_view code, std::size_t i, char c) {
  // c must be lower case, since only the code's characters are folded.
  std::size_t n = 0;
  while (i + n < code.size() && Lower(code[i + n]) == c) ++n;
  return n;
}

// A [bracketed] tag: condition, currency, elapsed time; colours and others show nothing.
void AddBracket(Section& s, std::string_view tag) {
  if (tag.empty()) return;
  const char first = tag[0];
  // A condition is a one- or two-character operator followed by the bound: [>=100] gives >= and
  // 100. Without a number after the operator, the tag is ignored.
  if (first == '<' || first == '>' || first == '=') {
    std::size_t n = 1;
    if (tag.size() > 1 && (tag[1] == '=' || (first == '<' && tag[1] == '>'))) n = 2;
    double bound = 0;
    const auto r = std::from_chars(tag.data() + n, tag.data() + tag.size(), bound);
    if (r.ec == std::errc()) {
      s.has_condition = true;
      s.op = std::string(tag.substr(0, n));
      s.bound = bound;
    }
    return;
  }
  // A currency tag shows the text between $ and the first dash as a literal, or all of it when
  // there is no dash.
  if (first == '$') {
    const std::string_view rest = tag.substr(1);
    const auto dash = rest.find('-');
    AddLiteral(s, rest.substr(0, dash));
    return;
  }
  const char c = Lower(first);
  // [h], [mm], [sss] and the like become elapsed parts padded to the tag's length. Mixed letters
  // and colour names add nothing.
  if ((c == 'h' || c == 'm' || c == 's') && Run(tag, 0, c) == tag.size()) {
    Add(s,
        c == 'h'   ? Kind::kElapsedHours
        : c == 'm' ? Kind::kElapsedMinutes
                   : Kind::kElapsedSeconds,
        static_cast<int>(tag.size()));
  }
}

// The nearest date or time part before index i, skipping literals and number tokens; null when
// there is none.
const Token* PreviousTimePart(const Section& s, std::size_t i) {
  while (i-- > 0) {
    if (IsDatePart(s.tokens[i].kind)) return &s.tokens[i];
  }
  return nullptr;
}

// Completes a section: month or minute for m and mm, the kind of section, and the
// number layout (grouping and scaling commas, point, exponent, fraction bar).
void Finish(Section& s) {
  // m or mm becomes a minute when the nearest date part before it is an hour (elapsed hours
  // included) or the nearest one after it is a second. So h:mm and mm:ss give minutes, while mm-dd
  // gives a month.
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    Token& t = s.tokens[i];
    if (t.kind != Kind::kMonth && t.kind != Kind::kMonth2) continue;
    const Token* before = PreviousTimePart(s, i);
    const Token* after = nullptr;
    for (std::size_t j = i + 1; j < s.tokens.size() && after == nullptr; ++j) {
      if (IsDatePart(s.tokens[j].kind)) after = &s.tokens[j];
    }
    if ((before != nullptr && IsHour(before->kind)) || (after != nullptr && IsSecond(after->kind))) {
      t.kind = t.kind == Kind::kMonth ? Kind::kMinute : Kind::kMinute2;
    }
  }
  // Records the section's kind and the index of its first point, exponent and fraction bar. Every
  // % adds to percent, and the widest fraction of seconds sets subsecond.
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    const Kind k = s.tokens[i].kind;
    if (IsDatePart(k)) s.date = true;
    if (IsPlaceholder(k) || k == Kind::kGeneral) s.numeric = true;
    if (k == Kind::kText) s.text = true;
    if (k == Kind::kAmPm) s.twelve_hour = true;
    if (k == Kind::kSubsecond) s.subsecond = std::max(s.subsecond, s.tokens[i].count);
    if (k == Kind::kPercent) ++s.percent;
    if (k == Kind::kPoint && s.point < 0) s.point = static_cast<int>(i);
    if (k == Kind::kExponent && s.exponent < 0) s.exponent = static_cast<int>(i);
    if (k == Kind::kSlash && s.slash < 0) s.slash = static_cast<int>(i);
  }
  // A date section stops here: it has no number layout, so grouping, scale and the comma rules
  // below never apply to it.
  if (s.date) {
    // Commas and points between date parts are plain text.
    for (Token& t : s.tokens) {
      if (t.kind == Kind::kComma || t.kind == Kind::kPoint) {
        t.text.assign(1, t.kind == Kind::kComma ? ',' : '.');
        t.kind = Kind::kLiteral;
      }
    }
    return;
  }
  // A comma between integer placeholders groups thousands; one after the last
  // placeholder scales by a thousand; one before any placeholder is shown.
  const std::size_t int_end = s.point >= 0 ? static_cast<std::size_t>(s.point) : s.tokens.size();
  bool digit_before = false;
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    Token& t = s.tokens[i];
    if (IsPlaceholder(t.kind)) digit_before = true;
    if (t.kind != Kind::kComma) continue;
    std::size_t j = i + 1;
    while (j < s.tokens.size() && s.tokens[j].kind == Kind::kComma) ++j;
    // Placeholders past the point don't count as following digits, so a comma among decimals
    // scales rather than groups. #,##0 groups; 0,, scales twice, dividing by a million; a leading
    // comma shows as text.
    const bool digit_after = j < s.tokens.size() && IsPlaceholder(s.tokens[j].kind) && j < int_end;
    if (digit_before && digit_after) {
      // Grouping and scaling commas stay kComma tokens, which render as nothing; FillInteger
      // inserts the group separators itself.
      s.grouping = true;
    } else if (digit_before) {
      ++s.scale;
    } else {
      t.kind = Kind::kLiteral;
      t.text.assign(1, ',');
    }
  }
}

std::vector<Section> Parse(std::string_view code) {
  // Starts with one section and opens another at each semicolon. Tokens always go into the last
  // section, and Finish runs on every section once the whole code has been read.
  std::vector<Section> sections(1);
  for (std::size_t i = 0; i < code.size();) {
    Section& s = sections.back();
    const char c = code[i];
    const char lc = Lower(c);
    switch (c) {
      case ';':
        sections.emplace_back();
        ++i;
        continue;
      // Quoted text becomes one literal; an unclosed quote runs to the end of the code.
      case '"': {
        const auto end = code.find('"', i + 1);
        const std::size_t stop = end == std::string_view::npos ? code.size() : end;
        AddLiteral(s, code.substr(i + 1, stop - i - 1));
        i = stop + 1;
        continue;
      }
      // A backslash shows the next character; a backslash at the very end is dropped.
      case '\\':
        if (i + 1 < code.size()) {
          // One character, which may take several bytes.
          std::size_t n = 1;
          while (i + 1 + n < code.size() && (static_cast<unsigned char>(code[i + 1 + n]) & 0xC0) == 0x80) ++n;
          AddLiteral(s, code.substr(i + 1, n));
          i += 1 + n;
        } else {
          ++i;
        }
        continue;
      // _x reserves the width of x, shown here as one space. *x repeats x to fill, which is
      // dropped. Both skip the following character, and the loop ends if that step runs past the
      // code.
      case '_':
        AddLiteral(s, " ");
        i += 2;
        continue;
      case '*':
        i += 2;
        continue;
      case '[': {
        const auto end = code.find(']', i + 1);
        const std::size_t stop = end == std::string_view::npos ? code.size() : end;
        AddBracket(s, code.substr(i + 1, stop - i - 1));
        i = stop + 1;
        continue;
      }
      case '@':
        Add(s, Kind::kText);
        ++i;
        continue;
      case '0':
        Add(s, Kind::kZero);
        ++i;
        continue;
      case '#':
        Add(s, Kind::kHash);
        ++i;
        continue;
      case '?':
        Add(s, Kind::kQuestion);
        ++i;
        continue;
      case ',':
        Add(s, Kind::kComma);
        ++i;
        continue;
      // % scales the value by 100 (counted in Finish) and also shows itself through the literal.
      case '%':
        Add(s, Kind::kPercent);
        AddLiteral(s, "%");
        ++i;
        continue;
      case '/': {
        // A slash is a fraction bar only after a digit placeholder in the same section, so m/d/yy
        // keeps its slashes as text.
        bool digits = false;
        for (const Token& t : s.tokens) digits = digits || IsPlaceholder(t.kind);
        if (digits) {
          Add(s, Kind::kSlash);
        } else {
          AddLiteral(s, "/");
        }
        ++i;
        continue;
      }
      case '.': {
        // After a seconds part, a point followed by zeros is a fraction of seconds: ss.000 keeps 3
        // digits. More zeros are consumed but still keep only 3.
        const Token* prev = PreviousTimePart(s, s.tokens.size());
        const std::size_t zeros = Run(code, i + 1, '0');
        if (prev != nullptr && IsSecond(prev->kind) && zeros > 0) {
          Add(s, Kind::kSubsecond, static_cast<int>(std::min<std::size_t>(zeros, 3)));
          i += 1 + zeros;
        } else {
          Add(s, Kind::kPoint);
          ++i;
        }
        continue;
      }
      default:
        break;
    }
    // E+ or E- in any case is an exponent only once a digit placeholder has come before it. The
    // placeholders after the sign set the exponent's width and do not become digit tokens.
    // Otherwise e falls through to the year case below.
    if ((lc == 'e') && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-') &&
        std::any_of(s.tokens.begin(), s.tokens.end(), [](const Token& t) { return IsPlaceholder(t.kind); })) {
      Token t{Kind::kExponent, std::string(1, c)};
      t.plus = code[i + 1] == '+';
      i += 2;
      while (i < code.size() && (code[i] == '0' || code[i] == '#' || code[i] == '?')) {
        ++t.count;
        ++i;
      }
      s.tokens.push_back(std::move(t));
      continue;
    }
    // General matches in any letter case.
    if (StartsWithFold(code, i, "general")) {
      Add(s, Kind::kGeneral);
      i += 7;
      continue;
    }
    // The spelling keeps the case of the first letter only: Am/pm shows AM or PM, and am/Pm shows
    // am or pm. Count 2 marks the full form and 1 the a/p form.
    if (StartsWithFold(code, i, "am/pm")) {
      s.tokens.push_back(Token{Kind::kAmPm, c == 'a' ? "am/pm" : "AM/PM", 2});
      i += 5;
      continue;
    }
    if (StartsWithFold(code, i, "a/p")) {
      s.tokens.push_back(Token{Kind::kAmPm, c == 'a' ? "a/p" : "A/P", 1});
      i += 3;
      continue;
    }
    // run counts the letter in any case. y and yy give a two-digit year; three or more y, or any
    // run of e, give a four-digit year. m and d go from number to padded number to short name to
    // full name, and five or more m give the month's first letter.
    const std::size_t run = Run(code, i, lc);
    switch (lc) {
      case 'y':
      case 'e':
        Add(s, run <= 2 && lc == 'y' ? Kind::kYear2 : Kind::kYear4);
        i += run;
        continue;
      case 'm':
        Add(s, run == 1   ? Kind::kMonth
               : run == 2 ? Kind::kMonth2
               : run == 3 ? Kind::kMonthAbbr
               : run == 4 ? Kind::kMonthName
                          : Kind::kMonthLetter);
        i += run;
        continue;
      case 'd':
        Add(s, run == 1 ? Kind::kDay : run == 2 ? Kind::kDay2 : run == 3 ? Kind::kDayAbbr : Kind::kDayName);
        i += run;
        continue;
      case 'h':
        Add(s, run == 1 ? Kind::kHour : Kind::kHour2);
        i += run;
        continue;
      case 's':
        Add(s, run == 1 ? Kind::kSecond : Kind::kSecond2);
        i += run;
        continue;
      default:
        break;
    }
    // Anything else shows as itself, one character at a time.
    std::size_t n = 1;
    while (i + n < code.size() && (static_cast<unsigned char>(code[i + n]) & 0xC0) == 0x80) ++n;
    AddLiteral(s, code.substr(i, n));
    i += n;
  }
  for (Section& s : sections) Finish(s);
  return sections;
}

// The value rounded to 15 significant digits, as spreadsheets show numbers.
double RoundSignificant(double v) {
  // 14 digits after the point in scientific form make 15 significant digits: 0.1 + 0.2, stored as
  // 0.30000000000000004, comes back as 0.3.
  if (v == 0 || !std::isfinite(v)) return v;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
  double out = v;
  std::from_chars(buf, r.ptr, out);
  return out;
}

// v >= 0 in fixed notation with the given decimals, rounded as spreadsheets round: the
// value's 15 significant digits, then half away from zero (2.5 -> 3, 2.675 -> 2.68).
std::string Fixed(double v, int decimals) {
  if (v == 0 || !std::isfinite(v)) {
    return decimals > 0 ? "0." + std::string(static_cast<std::size_t>(decimals), '0') : "0";
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string digits;  // 15 significant digits: the value is 0.DIGITS x 10^(exp + 1)
  for (std::size_t i = 0; i < e; ++i) {
    if (sci[i] >= '0' && sci[i] <= '9') digits += sci[i];
  }
  // Worked through: 2.675 with 2 decimals gives digits 267500000000000, point 1 and keep 3. The 5
  // at index 3 rounds 267 up to 268, shown as 2.68.
  int point = exp + 1;  // digits before the decimal point
  const int keep = point + decimals;
  // Keeping no digits means the value rounds to zero: 0.0004 with 2 decimals has keep -1 and shows
  // 0.00.
  if (keep < 0) return Fixed(0, decimals);
  if (keep < static_cast<int>(digits.size())) {
    const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
    digits.resize(static_cast<std::size_t>(keep));
    // A carry through all nines adds a leading digit: 9.995 with 2 decimals becomes 1000 with
    // point 2, shown as 10.00. For 0.006, keep is 0, so the carry alone yields 1, shown as 0.01.
    if (up) {
      int i = keep - 1;
      for (; i >= 0 && digits[static_cast<std::size_t>(i)] == '9'; --i) digits[static_cast<std::size_t>(i)] = '0';
      if (i >= 0) {
        ++digits[static_cast<std::size_t>(i)];
      } else {
        digits.insert(0, "1");
        ++point;
      }
    }
  }
  // Pads with zeros to point integer digits plus the decimals, then splits the string; when point
  // is 0 or less, the integer part is a single 0.
  const std::size_t want = static_cast<std::size_t>(std::max(point, 0) + decimals);
  std::string all;
  if (point < 0) all.append(static_cast<std::size_t>(-point), '0');
  all.append(digits);
  if (all.size() < want) all.append(want - all.size(), '0');
  all.resize(want);
  const std::size_t int_len = static_cast<std::size_t>(std::max(point, 0));
  std::string out;
  if (int_len == 0) {
    out.push_back('0');
  } else {
    out.append(all, 0, int_len);
  }
  if (decimals > 0) {
    out.push_back('.');
    out.append(all, int_len);
  }
  return out;
}

// Pads to width with zeros after the sign: -5 with width 3 gives -005.
void AppendNumber(std::string& out, long long v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out += '-';
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

// Places the digits of an integer into the placeholders of tokens [0, end), right to
// left; the leftmost placeholder takes every digit left over. slots[i] gets the text of
// token i.
void FillInteger(const std::vector<Token>& tokens, std::size_t end, std::string_view digits, bool grouping,
                 std::vector<std::string>& slots) {
  slots.assign(end, std::string());
  // When no placeholder comes before end, no slot takes the leftover digits.
  std::size_t leftmost = end;
  for (std::size_t i = 0; i < end; ++i) {
    if (IsPlaceholder(tokens[i].kind)) {
      leftmost = i;
      break;
    }
  }
  std::size_t remaining = digits.size();
  int emitted = 0;
  // Slots are built right to left and turned around at the end.
  auto emit = [&](char d, std::string& slot) {
    // The separator goes before every third digit counted from the right. With #,##0 and 1234567,
    // after reversal the leftmost slot holds 1,234, and the others hold 5, 6 and 7, giving
    // 1,234,567.
    if (grouping && emitted > 0 && emitted % 3 == 0) slot += ',';
    slot += d;
    ++emitted;
  };
  for (std::size_t i = end; i-- > 0;) {
    const Kind k = tokens[i].kind;
    if (!IsPlaceholder(k)) continue;
    // With no digits left, 0 shows a zero, ? shows a space and # shows nothing.
    if (remaining > 0) {
      emit(digits[--remaining], slots[i]);
    } else if (k == Kind::kZero) {
      emit('0', slots[i]);
    } else if (k == Kind::kQuestion) {
      slots[i].assign(1, ' ');
    }
    if (i == leftmost) {
      while (remaining > 0) emit(digits[--remaining], slots[i]);
    }
  }
  for (auto& slot : slots) std::reverse(slot.begin(), slot.end());
}

// A section without exponent or fraction bar applied to v >= 0, over tokens [0, end).
void RenderPlain(const Section& s, std::size_t end, double v, std::string& out) {
  // The placeholders after the point fix the number of decimals. Fixed does all the rounding, and
  // the integer and fraction digits are then placed separately.
  const std::size_t point = s.point >= 0 && static_cast<std::size_t>(s.point) < end ? s.point : end;
  int decimals = 0;
  for (std::size_t i = point; i < end; ++i) decimals += IsPlaceholder(s.tokens[i].kind) ? 1 : 0;
  const std::string fixed = Fixed(v, decimals);
  const auto dot = fixed.find('.');
  std::string_view whole = std::string_view(fixed).substr(0, dot);
  const std::string_view fraction =
      dot == std::string::npos ? std::string_view() : std::string_view(fixed).substr(dot + 1);
  // A zero integer part gives no digits, so for 0.5 a # before the point shows nothing while a 0
  // shows 0.
  if (whole == "0") whole = {};

  std::vector<std::string> slots;
  FillInteger(s.tokens, point, whole, s.grouping, slots);

  // Fraction digits left to right; trailing zeros vanish under # and become spaces under ?.
  std::vector<std::string> frac_slots(end > point ? end - point : 0);
  std::vector<std::size_t> places;
  for (std::size_t i = point; i < end; ++i) {
    if (IsPlaceholder(s.tokens[i].kind)) places.push_back(i);
  }
  for (std::size_t p = 0; p < places.size(); ++p) {
    frac_slots[places[p] - point] = std::string(1, p < fraction.size() ? fraction[p] : '0');
  }
  // Trims from the right and stops at the first nonzero digit or 0 placeholder: 0.0# with 1.5
  // renders 1.50, then trims to 1.5.
  for (std::size_t p = places.size(); p-- > 0;) {
    std::string& slot = frac_slots[places[p] - point];
    const Kind k = s.tokens[places[p]].kind;
    if (slot != "0" || k == Kind::kZero) break;
    slot = k == Kind::kQuestion ? " " : "";
  }

  for (std::size_t i = 0; i < end; ++i) {
    const Token& t = s.tokens[i];
    switch (t.kind) {
      case Kind::kLiteral:
        out += t.text;
        break;
      case Kind::kGeneral:
        // Shows the value in General form, already scaled and without its sign.
        out += FormatGeneral(v);
        break;
      case Kind::kPoint:
        out += '.';
        break;
      default:
        if (IsPlaceholder(t.kind)) out += i < point ? slots[i] : frac_slots[i - point];
        break;
    }
  }
}

void RenderExponent(const Section& s, double v, std::string& out) {
  const Token& e = s.tokens[static_cast<std::size_t>(s.exponent)];
  const std::size_t end = static_cast<std::size_t>(s.exponent);
  const std::size_t point = s.point >= 0 && s.point < s.exponent ? static_cast<std::size_t>(s.point) : end;
  int int_places = 0;
  bool hash_first = false;
  for (std::size_t i = 0; i < point; ++i) {
    if (!IsPlaceholder(s.tokens[i].kind)) continue;
    if (int_places == 0) hash_first = s.tokens[i].kind == Kind::kHash;
    ++int_places;
  }
  int decimals = 0;
  for (std::size_t i = point; i < end; ++i) decimals += IsPlaceholder(s.tokens[i].kind) ? 1 : 0;
  // A # first among several integer placeholders gives an engineering layout whose exponent is a
  // multiple of their count: ##0.0E+0 with 12345 has exponent 3 and shows 12.3E+3. Otherwise the
  // exponent leaves one digit per integer placeholder before the point: 0.00E+00 shows 1.23E+04.
  const int step = int_places > 1 && hash_first ? int_places : 1;
  const int lead = std::max(int_places, 1);
  int exp = 0;
  double mantissa = 0;
  v = RoundSignificant(v);
  if (v != 0) {
    const int e10 = static_cast<int>(std::floor(std::log10(v)));
    exp = step > 1 ? static_cast<int>(std::floor(static_cast<double>(e10) / step)) * step : e10 - (lead - 1);
    mantissa = v / std::pow(10.0, exp);
    // Rounding may carry into another digit: 9.99 with one decimal is 10.0.
    const std::string rounded = Fixed(mantissa, decimals);
    const std::size_t int_digits = rounded.find('.') == std::string::npos ? rounded.size() : rounded.find('.');
    // The exponent then rises by one step: 9.99 under 0.0E+00 gets exponent 1 and mantissa 0.999,
    // which renders as 1.0E+01.
    if (static_cast<int>(int_digits) > (step > 1 ? step : lead)) {
      exp += step;
      mantissa = v / std::pow(10.0, exp);
    }
  }
  RenderPlain(s, end, mantissa, out);
  out += e.text;
  if (exp < 0) {
    out += '-';
  } else if (e.plus) {
    out += '+';
  }
  AppendNumber(out, std::llabs(exp), e.count);
  // Of the tokens after the exponent, only literals are shown.
  for (std::size_t i = end + 1; i < s.tokens.size(); ++i) {
    if (s.tokens[i].kind == Kind::kLiteral) out += s.tokens[i].text;
  }
}

// The fraction nearest to x with a denominator of at most max_den.
void NearestFraction(double x, long long max_den, long long& num, long long& den) {
  // Walks the continued fraction of x, keeping the last two convergents, and stops when the next
  // denominator would pass max_den, the remainder is negligible, or a term is too large. The best
  // semiconvergent within max_den then replaces the last convergent only if it is closer. For
  // 0.333 with max_den 9: the convergents are 0/1 and 1/3, the next denominator 1000 is too big,
  // and the semiconvergent 2/7 is farther, so the result is 1/3.
  long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double r = x;
  for (int guard = 0; guard < 64; ++guard) {
    const double a_f = std::floor(r);
    if (a_f > 1e15) break;
    const auto a = static_cast<long long>(a_f);
    const long long q2 = q0 + a * q1;
    if (q2 > max_den) break;
    const long long p2 = p0 + a * p1;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    const double frac = r - a_f;
    if (frac < 1e-12) break;
    r = 1.0 / frac;
  }
  // q1 stays 0 only when no term was taken (max_den below 1, or a first term above 1e15); the
  // result is then 0/1.
  if (q1 == 0) {
    num = 0;
    den = 1;
    return;
  }
  const long long k = (max_den - q0) / q1;
  const long long pb = p0 + k * p1;
  const long long qb = q0 + k * q1;
  if (qb > 0 && std::fabs(static_cast<double>(pb) / qb - x) < std::fabs(static_cast<double>(p1) / q1 - x)) {
    num = pb;
    den = qb;
  } else {
    num = p1;
    den = q1;
  }
}

// Under # ?/? (builtin 12), 2.75 splits into integer 2 and 0.75; the numerator 3 and a denominator
// of at most 9 give 2 3/4.
void RenderFraction(const Section& s, double v, std::string& out) {
  const auto slash = static_cast<std::size_t>(s.slash);
  const auto& t = s.tokens;
  // Numerator: the placeholders right before the bar; integer part: placeholders before those.
  std::size_t num_start = slash;
  while (num_start > 0 && IsPlaceholder(t[num_start - 1].kind)) --num_start;
  bool has_int = false;
  for (std::size_t i = 0; i < num_start; ++i) has_int = has_int || IsPlaceholder(t[i].kind);
  // Denominator: placeholders (the largest denominator that fits) or digits (a fixed one).
  std::size_t den_end = slash + 1;
  std::string fixed_digits;
  int den_places = 0;
  // A literal starting with a nonzero digit right after the bar fixes the denominator, together
  // with any 0 placeholders after it. So ?/100 gives 100: the 1 is a literal and the zeros are
  // placeholders.
  if (den_end < t.size() && t[den_end].kind == Kind::kLiteral && !t[den_end].text.empty() &&
      t[den_end].text[0] >= '1' && t[den_end].text[0] <= '9') {
    std::size_t k = 0;
    while (k < t[den_end].text.size() && t[den_end].text[k] >= '0' && t[den_end].text[k] <= '9') ++k;
    fixed_digits = t[den_end].text.substr(0, k);
    ++den_end;
    while (den_end < t.size() && t[den_end].kind == Kind::kZero) {
      fixed_digits += '0';
      ++den_end;
    }
  } else {
    while (den_end < t.size() && IsPlaceholder(t[den_end].kind)) {
      ++den_places;
      ++den_end;
    }
  }
  // The integer part is split off only when placeholders come before the numerator. Otherwise the
  // whole value goes into the fraction: 2.75 under ?/? gives 11/4.
  double whole = has_int ? std::floor(v) : 0;
  const double part = v - whole;
  long long num = 0;
  long long den = 1;
  if (!fixed_digits.empty()) {
    den = std::atoll(fixed_digits.c_str());
    // With a fixed denominator the numerator is rounded: 0.3 over 8 gives 2.4, rounded to 2/8.
    num = std::llround(part * static_cast<double>(den));
  } else {
    long long max_den = 1;
    // n denominator placeholders allow denominators up to 10^n - 1: one ? allows up to 9, two
    // allow up to 99.
    for (int i = 0; i < std::max(den_places, 1); ++i) max_den *= 10;
    NearestFraction(part, max_den - 1, num, den);
  }
  // A fraction that rounds to 1 carries into the integer part: 0.999 under # ?/? becomes 1 with
  // numerator 0, and shows 1.
  if (has_int && num == den) {
    whole += 1;
    num = 0;
  }
  std::vector<std::string> slots;
  const std::string whole_digits = whole == 0 ? std::string() : Fixed(whole, 0);
  FillInteger(t, num_start, whole_digits, s.grouping, slots);
  // A zero numerator shows only the integer part with trailing spaces trimmed, or 0 when the
  // integer part is zero.
  if (has_int && num == 0) {
    std::string int_text;
    for (std::size_t i = 0; i < num_start; ++i) {
      int_text += IsPlaceholder(t[i].kind) ? slots[i] : t[i].kind == Kind::kLiteral ? t[i].text : std::string();
    }
    while (!int_text.empty() && int_text.back() == ' ') int_text.pop_back();
    out += whole == 0 ? std::string("0") : int_text;
    return;
  }
  for (std::size_t i = 0; i < num_start; ++i) {
    if (IsPlaceholder(t[i].kind)) {
      out += slots[i];
    } else if (t[i].kind == Kind::kLiteral && has_int) {
      out += t[i].text;
    }
  }
  std::string num_text = std::to_string(num);
  const std::size_t num_places = slash - num_start;
  // The numerator is padded on the left by its leading placeholders: 0 adds a zero, ? a space and
  // # nothing.
  if (num_text.size() < num_places) {
    const std::size_t pad = num_places - num_text.size();
    std::string lead;
    for (std::size_t i = 0; i < pad; ++i) {
      const Kind k = t[num_start + i].kind;
      lead += k == Kind::kZero ? "0" : k == Kind::kQuestion ? " " : "";
    }
    num_text = lead + num_text;
  }
  out += num_text;
  out += '/';
  std::string den_text = std::to_string(den);
  if (fixed_digits.empty() && static_cast<int>(den_text.size()) < den_places) {
    for (std::size_t i = slash + 1 + den_text.size(); i < den_end; ++i) {
      den_text += t[i].kind == Kind::kZero ? "0" : t[i].kind == Kind::kQuestion ? " " : "";
    }
  }
  out += den_text;
  // Only literals after the denominator are shown.
  for (std::size_t i = den_end; i < t.size(); ++i) {
    if (t[i].kind == Kind::kLiteral) out += t[i].text;
  }
}

void RenderNumber(const Section& s, double v, std::string& out) {
  // Each % multiplies by 100 and each scaling comma divides by 1000 before layout. An exponent
  // takes precedence over a fraction bar.
  v *= std::pow(100.0, s.percent);
  v /= std::pow(1000.0, s.scale);
  if (s.exponent >= 0) {
    RenderExponent(s, v, out);
  } else if (s.slash >= 0) {
    RenderFraction(s, v, out);
  } else {
    RenderPlain(s, s.tokens.size(), v, out);
  }
}

void RenderDate(const Section& s, double serial, bool date1904, std::string& out) {
  // Time is counted in ticks of a tenth, hundredth or thousandth of a second, as the section's
  // fraction digits ask, or in whole seconds. Rounding to a tick before splitting carries into the
  // next unit, so 23:59:59.6 under hh:mm:ss shows as 00:00:00 of the next day.
  long long unit = 1;
  for (int i = 0; i < s.subsecond; ++i) unit *= 10;
  const long long per_day = 86400LL * unit;
  const long long ticks = std::llround(serial * static_cast<double>(per_day));
  const long long days = ticks / per_day;
  long long rest = ticks % per_day;
  const long long sub = rest % unit;
  rest /= unit;
  // Serial 1.5 with no fraction digits gives 129600 ticks: day 1, rest 43200 seconds, hour 12.
  const long long hour = rest / 3600;
  const long long minute = rest / 60 % 60;
  const long long second = rest % 60;
  // Elapsed parts count from serial 0, so [h] of 1.5 shows 36.
  const long long total_seconds = ticks / unit;
  const SerialDate date = DateOfSerial(static_cast<long>(days), date1904);
  for (const Token& t : s.tokens) {
    switch (t.kind) {
      case Kind::kLiteral:
        out += t.text;
        break;
      case Kind::kYear2:
        AppendNumber(out, date.year % 100, 2);
        break;
      case Kind::kYear4:
        AppendNumber(out, date.year, 4);
        break;
      case Kind::kMonth:
        AppendNumber(out, date.month, 1);
        break;
      case Kind::kMonth2:
        AppendNumber(out, date.month, 2);
        break;
      case Kind::kMonthAbbr:
        out += std::string_view(kMonthNames[date.month - 1]).substr(0, 3);
        break;
      case Kind::kMonthName:
        out += kMonthNames[date.month - 1];
        break;
      case Kind::kMonthLetter:
        out += kMonthNames[date.month - 1][0];
        break;
      case Kind::kDay:
        AppendNumber(out, date.day, 1);
        break;
      case Kind::kDay2:
        AppendNumber(out, date.day, 2);
        break;
      case Kind::kDayAbbr:
        out += std::string_view(kDayNames[date.weekday]).substr(0, 3);
        break;
      case Kind::kDayName:
        out += kDayNames[date.weekday];
        break;
      case Kind::kHour:
      case Kind::kHour2: {
        long long h = hour;
        // A section with AM/PM uses a twelve-hour clock: hour 0 shows as 12 and hour 13 as 1.
        if (s.twelve_hour) h = h % 12 == 0 ? 12 : h % 12;
        AppendNumber(out, h, t.kind == Kind::kHour2 ? 2 : 1);
        break;
      }
      case Kind::kMinute:
        AppendNumber(out, minute, 1);
        break;
      case Kind::kMinute2:
        AppendNumber(out, minute, 2);
        break;
      case Kind::kSecond:
        AppendNumber(out, second, 1);
        break;
      case Kind::kSecond2:
        AppendNumber(out, second, 2);
        break;
      case Kind::kAmPm: {
        const bool pm = hour >= 12;
        if (t.count == 1) {
          // The a/p form shows the a or the p of its own text, keeping its case.
          out += pm ? t.text[2] : t.text[0];
        } else {
          const bool upper = t.text[0] == 'A';
          out += pm ? (upper ? "PM" : "pm") : (upper ? "AM" : "am");
        }
        break;
      }
      case Kind::kSubsecond: {
        out += '.';
        std::string digits = std::to_string(sub);
        // The fraction is zero-padded to the section's widest digits, then cut to this token's
        // count: 50 ticks of a thousandth show .050, or .0 under a one-digit token.
        digits.insert(0, static_cast<std::size_t>(s.subsecond) - std::min<std::size_t>(digits.size(), s.subsecond),
                      '0');
        out += digits.substr(0, static_cast<std::size_t>(t.count));
        break;
      }
      case Kind::kElapsedHours:
        AppendNumber(out, total_seconds / 3600, t.count);
        break;
      case Kind::kElapsedMinutes:
        AppendNumber(out, total_seconds / 60, t.count);
        break;
      case Kind::kElapsedSeconds:
        AppendNumber(out, total_seconds, t.count);
        break;
      case Kind::kGeneral:
        // General inside a date section shows the serial itself.
        out += FormatGeneral(serial);
        break;
      default:
        break;
    }
  }
}

// An operator not listed here never holds.
bool Holds(const Section& s, double v) {
  if (s.op == "<") return v < s.bound;
  if (s.op == ">") return v > s.bound;
  if (s.op == "=") return v == s.bound;
  if (s.op == "<=") return v <= s.bound;
  if (s.op == ">=") return v >= s.bound;
  if (s.op == "<>") return v != s.bound;
  return false;
}

}  // namespace

NumberFormat NumberFormat::Compile(std::string_view code) {
  auto c = std::make_shared<Compiled>();
  c->sections = Parse(code);
  const Section& first = c->sections[0];
  // General when the code is a single section with no tokens or with only General. An id with no
  // built-in code therefore formats as General through Builtin.
  c->general = c->sections.size() == 1 &&
               (first.tokens.empty() || (first.tokens.size() == 1 && first.tokens[0].kind == Kind::kGeneral));
  for (std::size_t i = 0; i < c->sections.size(); ++i) {
    const Section& s = c->sections[i];
    // The text section is the first one that holds @ without digits or date parts. The fourth
    // section also counts whenever it has neither, even without @.
    if ((i == 3 || s.text) && !s.numeric && !s.date) {
      c->text_section = static_cast<int>(i);
      break;
    }
  }
  NumberFormat f;
  f.compiled_ = std::move(c);
  return f;
}

bool NumberFormat::IsGeneral() const { return compiled_->general; }

bool NumberFormat::HasTextSection() const { return compiled_->text_section >= 0; }

NumberFormat NumberFormat::Builtin(int id) { return Compile(BuiltinFormatCode(id)); }

bool NumberFormat::IsDate() const {
  return std::any_of(compiled_->sections.begin(), compiled_->sections.end(), [](const Section& s) { return s.date; });
}

std::string NumberFormat::Format(double value, bool date1904) const {
  const auto& sections_ = compiled_->sections;
  const int text_section_ = compiled_->text_section;
  // General codes and NaN or infinite values bypass the sections.
  if (compiled_->general || !std::isfinite(value)) return FormatGeneral(value);
  // The sections for numbers: all but the text section.
  std::vector<const Section*> numbers;
  // Only the first three sections format numbers, and the text section among them is skipped.
  for (std::size_t i = 0; i < sections_.size() && i < 3; ++i) {
    if (static_cast<int>(i) != text_section_) numbers.push_back(&sections_[i]);
  }
  if (numbers.empty()) return FormatGeneral(value);
  const Section* chosen = nullptr;
  bool keep_sign = true;
  const bool conditional = numbers[0]->has_condition || (numbers.size() > 1 && numbers[1]->has_condition);
  // With conditions, the first section wins if its condition holds. Otherwise the second wins if
  // it has no condition or its condition holds, else the third. Without a third, the first is used
  // when unconditioned, otherwise General. The sign stays on: [<0]0;0 shows -5 for -5.
  if (conditional) {
    if (numbers[0]->has_condition && Holds(*numbers[0], value)) {
      chosen = numbers[0];
    } else if (numbers.size() > 1 && (!numbers[1]->has_condition || Holds(*numbers[1], value))) {
      chosen = numbers[1];
    } else if (numbers.size() > 2) {
      chosen = numbers[2];
    } else if (!numbers[0]->has_condition) {
      chosen = numbers[0];
    } else {
      return FormatGeneral(value);
    }
  } else if (numbers.size() == 1 || value > 0 || (value == 0 && numbers.size() == 2)) {
    chosen = numbers[0];
  } else if (value < 0) {
    chosen = numbers[1];
    keep_sign = false;
  } else {
    chosen = numbers[2];
  }
  std::string out;
  if (chosen->date) {
    // A date section takes serials from 0 up to just below kMaxSerial; any other value shows as
    // General.
    if (value < 0 || value >= kMaxSerial) return FormatGeneral(value);
    RenderDate(*chosen, value, date1904, out);
    return out;
  }
  // A section with neither digit placeholders nor General shows only its literals, whatever the
  // value.
  if (!chosen->numeric) {
    for (const Token& t : chosen->tokens) {
      if (t.kind == Kind::kLiteral) out += t.text;
    }
    return out;
  }
  if (keep_sign && value < 0) out += '-';
  RenderNumber(*chosen, std::fabs(value), out);
  return out;
}

std::string NumberFormat::FormatText(std::string_view text) const {
  const int index = compiled_->text_section;
  // Without a text section the text is returned as is; otherwise each @ shows it among the
  // section's literals.
  if (index < 0) return std::string(text);
  std::string out;
  for (const Token& t : compiled_->sections[static_cast<std::size_t>(index)].tokens) {
    if (t.kind == Kind::kLiteral) out += t.text;
    if (t.kind == Kind::kText) out += text;
  }
  return out;
}

std::string_view BuiltinFormatCode(int id) {
  // Any id not listed gives an empty code.
  switch (id) {
    case 0:
      return "General";
    case 1:
      return "0";
    case 2:
      return "0.00";
    case 3:
      return "#,##0";
    case 4:
      return "#,##0.00";
    case 5:
      return "\"$\"#,##0_);\\(\"$\"#,##0\\)";
    case 6:
      return "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)";
    case 7:
      return "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)";
    case 8:
      return "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)";
    case 9:
      return "0%";
    case 10:
      return "0.00%";
    case 11:
      return "0.00E+00";
    case 12:
      return "# ?/?";
    case 13:
      return "# ??"
             "/??";
    case 14:
      return "mm-dd-yy";
    case 15:
      return "d-mmm-yy";
    case 16:
      return "d-mmm";
    case 17:
      return "mmm-yy";
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 20:
      return "h:mm";
    case 21:
      return "h:mm:ss";
    case 22:
      return "m/d/yy h:mm";
    case 37:
      return "#,##0 ;(#,##0)";
    case 38:
      return "#,##0 ;[Red](#,##0)";
    case 39:
      return "#,##0.00;(#,##0.00)";
    case 40:
      return "#,##0.00;[Red](#,##0.00)";
    case 45:
      return "mm:ss";
    case 46:
      return "[h]:mm:ss";
    case 47:
      return "mmss.0";
    case 48:
      return "##0.0E+0";
    case 49:
      return "@";
    default:
      return {};
  }
}

std::string FormatGeneral(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return "0";
  char buf[64];
  // Keeps up to 15 significant digits and drops trailing zeros.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  const bool negative = sci[0] == '-';
  std::string digits;  // significant digits without trailing zeros
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  // Exponents of 15 and above, or below -9, switch to scientific form: 1e15 shows 1E+15, and
  // 1.5e-10 shows 1.5E-10.
  if (exp >= 15 || exp < -9) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "E-" : "E+";
    AppendNumber(out, std::abs(exp), 2);
    return out;
  }
  // 0.000123 has exponent -4, so it shows as 0. followed by three zeros and 123.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  const auto int_len = static_cast<std::size_t>(exp) + 1;
  // 1200 keeps the digits 12 and pads them with zeros to four integer digits; 1234.5 splits after
  // its four integer digits.
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out += digits.substr(0, int_len) + "." + digits.substr(int_len);
  }
  return out;
}

SerialDate DateOfSerial(long days, bool date1904) {
  using namespace std::chrono;
  SerialDate d;
  // In the 1900 system, serial 0 shows as day 0 of January and serial 60 as 29 February. Serials
  // below 60 count from one day later than those above 60, so 59 and 61 are the days on either
  // side of 60.
  if (!date1904 && days == 0) return SerialDate{1900, 1, 0, 6};
  if (!date1904 && days == 60) return SerialDate{1900, 2, 29, 3};
  sys_days day;
  if (date1904) {
    day = sys_days(year(1904) / January / 1) + std::chrono::days(days);
  } else if (days < 60) {
    day = sys_days(year(1899) / December / 31) + std::chrono::days(days);
  } else {
    day = sys_days(year(1899) / December / 30) + std::chrono::days(days);
  }
  const year_month_day ymd(day);
  d.year = static_cast<int>(ymd.year());
  d.month = static_cast<unsigned>(ymd.month());
  d.day = static_cast<unsigned>(ymd.day());
  // Weekday as spreadsheets count it (1900-01-01 a Sunday; true from March 1900 on).
  const long serial1900 = date1904 ? days + 1462 : days;
  // Serial 1 gives (1 + 6) % 7 = 0, which is Sunday in kDayNames.
  d.weekday = static_cast<unsigned>((serial1900 + 6) % 7);
  return d;
}

}  // namespace dataimport
