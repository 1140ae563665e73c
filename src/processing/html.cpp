/*
 * Decodes HTML character references into UTF-8. HtmlUnescape copies text through and, at each '&',
 * asks Reference to read one numeric or named reference; when Reference reads nothing, the '&' is
 * copied as an ordinary character. Named references are looked up in a Table built on first use
 * with two maps: all holds every known name and is used when the name ends with ';', and bare
 * holds the names also accepted without it. Numeric references are remapped or replaced before
 * they are encoded.
 */
#include "processing/html.hpp"

#include <array>
#include <cstdint>
#include <map>

#include "util/utf8.hpp"

namespace processing {

namespace {

// Code points 0x80 to 0x9F in a numeric reference stand for Windows-1252 characters.
constexpr std::array<std::uint32_t, 32> kC1 = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Listed in code point order: kLatin1[i] stands for 160 + i, as Table's constructor assigns, and
// every name is also accepted without ';'.
constexpr const char* kLatin1[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Index i stands for 913 + i; the null entry leaves that one code point without a name.
constexpr const char* kGreekUpper[25] = {
    "Alpha", "Beta",    "Gamma", "Delta", "Epsilon", "Zeta",  "Eta", "Theta",   "Iota", "Kappa", "Lambda", "Mu",   "Nu",
    "Xi",    "Omicron", "Pi",    "Rho",   nullptr,   "Sigma", "Tau", "Upsilon", "Phi",  "Chi",   "Psi",    "Omega"};
// Index i stands for 945 + i, and every entry has a name.
constexpr const char* kGreekLower[25] = {
    "alpha", "beta",    "gamma", "delta", "epsilon", "zeta",  "eta", "theta",   "iota", "kappa", "lambda", "mu",   "nu",
    "xi",    "omicron", "pi",    "rho",   "sigmaf",  "sigma", "tau", "upsilon", "phi",  "chi",   "psi",    "omega"};

struct Named {
  const char* name;
  std::uint32_t cp;
};
constexpr Named kOther[] = {
    {"quot", 34},     {"amp", 38},       {"apos", 39},     {"lt", 60},       {"gt", 62},       {"OElig", 338},
    {"oelig", 339},   {"Scaron", 352},   {"scaron", 353},  {"Yuml", 376},    {"fnof", 402},    {"circ", 710},
    {"tilde", 732},   {"thetasym", 977}, {"upsih", 978},   {"piv", 982},     {"ensp", 8194},   {"emsp", 8195},
    {"thinsp", 8201}, {"zwnj", 8204},    {"zwj", 8205},    {"lrm", 8206},    {"rlm", 8207},    {"ndash", 8211},
    {"mdash", 8212},  {"lsquo", 8216},   {"rsquo", 8217},  {"sbquo", 8218},  {"ldquo", 8220},  {"rdquo", 8221},
    {"bdquo", 8222},  {"dagger", 8224},  {"Dagger", 8225}, {"bull", 8226},   {"hellip", 8230}, {"permil", 8240},
    {"prime", 8242},  {"Prime", 8243},   {"lsaquo", 8249}, {"rsaquo", 8250}, {"oline", 8254},  {"frasl", 8260},
    {"euro", 8364},   {"image", 8465},   {"weierp", 8472}, {"real", 8476},   {"trade", 8482},  {"alefsym", 8501},
    {"larr", 8592},   {"uarr", 8593},    {"rarr", 8594},   {"darr", 8595},   {"harr", 8596},   {"crarr", 8629},
    {"lArr", 8656},   {"uArr", 8657},    {"rArr", 8658},   {"dArr", 8659},   {"hArr", 8660},   {"forall", 8704},
    {"part", 8706},   {"exist", 8707},   {"empty", 8709},  {"nabla", 8711},  {"isin", 8712},   {"notin", 8713},
    {"ni", 8715},     {"prod", 8719},    {"sum", 8721},    {"minus", 8722},  {"lowast", 8727}, {"radic", 8730},
    {"prop", 8733},   {"infin", 8734},   {"ang", 8736},    {"and", 8743},    {"or", 8744},     {"cap", 8745},
    {"cup", 8746},    {"int", 8747},     {"there4", 8756}, {"sim", 8764},    {"cong", 8773},   {"asymp", 8776},
    {"ne", 8800},     {"equiv", 8801},   {"le", 8804},     {"ge", 8805},     {"sub", 8834},    {"sup", 8835},
    {"nsub", 8836},   {"sube", 8838},    {"supe", 8839},   {"oplus", 8853},  {"otimes", 8855}, {"perp", 8869},
    {"sdot", 8901},   {"lceil", 8968},   {"rceil", 8969},  {"lfloor", 8970}, {"rfloor", 8971}, {"lang", 9001},
    {"rang", 9002},   {"loz", 9674},     {"spades", 9824}, {"clubs", 9827},  {"hearts", 9829}, {"diams", 9830},
};

// std::less<> lets find take a string_view slice of the input without building a std::string.
struct Table {
  std::map<std::string, std::uint32_t, std::less<>> all;
  std::map<std::string, std::uint32_t, std::less<>> bare;  // read without ";"

  Table() {
    for (int i = 0; i < 96; ++i) {
      all[kLatin1[i]] = 160 + static_cast<std::uint32_t>(i);
      bare[kLatin1[i]] = 160 + static_cast<std::uint32_t>(i);
    }
    for (int i = 0; i < 25; ++i) {
      if (kGreekUpper[i] != nullptr) all[kGreekUpper[i]] = 913 + static_cast<std::uint32_t>(i);
      all[kGreekLower[i]] = 945 + static_cast<std::uint32_t>(i);
    }
    for (const Named& n : kOther) all[n.name] = n.cp;
    // Only these four names from kOther are copied into bare; apos and the other names of kOther
    // need their ';'.
    for (const char* n : {"quot", "amp", "lt", "gt"}) bare[n] = all[n];
  }
};

const Table& Entities() {
  // Built once, on first use; initialization of a function-local static is thread-safe in C++11
  // and later.
  static const Table t;
  return t;
}

// Checks ASCII ranges only, independent of locale, so any byte of a multi-byte UTF-8 character
// ends a name.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// One reference starting at text[i] == '&'; appends its character and returns the
// length read, or 0 when there is none.
std::size_t Reference(std::string_view text, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  if (j < text.size() && text[j] == '#') {
    ++j;
    bool hex = false;
    if (j < text.size() && (text[j] == 'x' || text[j] == 'X')) {
      hex = true;
      ++j;
    }
    const std::size_t digits = j;
    std::uint32_t cp = 0;
    while (j < text.size()) {
      const char c = text[j];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) break;
      // Once cp passes 0x10FFFF it stops growing, so a long digit run cannot overflow. The digits
      // are still consumed and the result ends as U+FFFD: "&#99999999;" reads all eight digits and
      // yields U+FFFD.
      if (cp <= 0x10FFFF) cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      ++j;
    }
    // "&#;" or "&#x" with no digits is not a reference, so 0 is returned and the '&' stays as
    // text.
    if (j == digits) return 0;
    // The ';' is optional for numeric references: "&#38x" decodes to '&' followed by a literal
    // 'x', and the returned length is 4.
    if (j < text.size() && text[j] == ';') ++j;
    // Worked case: "&#150;" gives cp 0x96, which is replaced by kC1[0x16].
    if (cp >= 0x80 && cp <= 0x9F) {
      cp = kC1[cp - 0x80];
    } else if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      // Zero, surrogate halves and values past the Unicode range are not scalar values that UTF-8
      // may carry, so they become the replacement character.
      cp = 0xFFFD;
    }
    util::AppendUtf8(out, cp);
    return j - i;
  }
  while (j < text.size() && IsAlnum(text[j])) ++j;
  const std::string_view name = text.substr(i + 1, j - i - 1);
  if (name.empty()) return 0;
  const Table& t = Entities();
  // With a ';' the whole run must be a known name; for example, "&alpha;" is found in all and the
  // returned length includes the ';'.
  if (j < text.size() && text[j] == ';') {
    if (auto it = t.all.find(name); it != t.all.end()) {
      util::AppendUtf8(out, it->second);
      return j + 1 - i;
    }
  }
  // Without ";": the longest legacy name that starts the run.
  for (std::size_t len = name.size(); len > 0; --len) {
    if (auto it = t.bare.find(name.substr(0, len)); it != t.bare.end()) {
      util::AppendUtf8(out, it->second);
      return len + 1;
    }
  }
  // An unknown name, such as "&alpha" without ';', returns 0, and the caller keeps the text
  // literally.
  return 0;
}

}  // namespace

std::string HtmlUnescape(std::string_view text) {
  // Fast path: text without any '&' is returned unchanged, without scanning character by
  // character.
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      if (std::size_t n = Reference(text, i, out); n > 0) {
        i += n;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace processing
