/*
 * Compiles a formula text into postfix instructions and runs them on a value stack. Tokenize
 * splits the text into numbers, quoted texts, bracketed parameters, words, parentheses, commas and
 * operators. Compiler parses these by level (comparisons lowest, then + and -, * and /, **, then
 * unary minus) and appends instructions, constants, called functions and parameter names to the
 * Expression, tracking the deepest stack the code reaches. Compile keeps its own copy of the text,
 * which token views and text constants point into, and stores an error in place of code on
 * failure. Evaluate runs the code over caller-filled slots numbered like the parameter names.
 */
#include "calculation/expression.hpp"

#include <cmath>
#include <cstddef>

#include "util/format.hpp"
#include "util/numbers.hpp"

namespace calculation {

// Returns a pointer to the stored function, or null when the name is not registered.
const Function* FunctionTable::Find(std::string_view name) const {
  auto it = fns_.find(name);
  return it == fns_.end() ? nullptr : &it->second;
}

// Run uses this when a parameter has no value or lies beyond the slots given.
util::Error ErrMissingParameter(std::string_view name) { return util::Errorf("no parameter '%s' found", name); }

namespace {

enum class Tok : std::uint8_t { End, Number, Text, Param, Word, LParen, RParen, Comma, Op };

struct Token {
  Tok kind;
  std::string_view text;  // the token as written; for texts and parameters the content
  std::size_t pos;        // byte offset in the expression
};

// The six ASCII whitespace characters.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Every byte of 0x80 and above counts as a letter, so names written in multibyte UTF-8 tokenise as
// single words.
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}

util::Error SyntaxError(std::string_view what, std::size_t pos) {
  // Positions are reported one-based, so byte offset 0 shows as position 1.
  return util::Errorf("syntax error at position %d: %s", pos + 1, what);
}

util::Result<std::vector<Token>> Tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (IsDigit(c) || (c == '.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
      while (i < s.size() && (IsDigit(s[i]) || s[i] == '.')) ++i;
      out.push_back({Tok::Number, s.substr(start, i - start), start});
    } else if (c == '\'') {
      // Texts have no escapes; the next quote ends them, and the token holds only the content, so
      // 'ab' gives ab.
      const auto end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return util::Fail(SyntaxError("unclosed text literal", start));
      out.push_back({Tok::Text, s.substr(i + 1, end - i - 1), start});
      i = end + 1;
    } else if (c == '[') {
      // Everything up to the next ']' is the name, spaces included, so [unit price] names "unit
      // price".
      const auto end = s.find(']', i + 1);
      if (end == std::string_view::npos) return util::Fail(SyntaxError("unclosed parameter bracket", start));
      out.push_back({Tok::Param, s.substr(i + 1, end - i - 1), start});
      i = end + 1;
    } else if (IsLetter(c)) {
      while (i < s.size() && (IsLetter(s[i]) || IsDigit(s[i]) || s[i] == '_')) ++i;
      out.push_back({Tok::Word, s.substr(start, i - start), start});
    } else if (c == '(' || c == ')' || c == ',') {
      out.push_back({c == '(' ? Tok::LParen : c == ')' ? Tok::RParen : Tok::Comma, s.substr(i, 1), start});
      ++i;
    } else {
      const std::string_view rest = s.substr(i);
      std::size_t len = 0;
      // Two-character operators come before their one-character prefixes, so "<=" is not split
      // into "<" and "=". A lone "=" or "!" matches nothing and is reported as an unexpected
      // character.
      for (std::string_view op : {"**", "==", "!=", "<=", ">=", "*", "/", "+", "-", "<", ">"}) {
        if (rest.starts_with(op)) {
          len = op.size();
          break;
        }
      }
      if (len == 0) {
        return util::Fail(SyntaxError(util::Format("unexpected character '%s'", s.substr(i, 1)), start));
      }
      out.push_back({Tok::Op, s.substr(i, len), start});
      i += len;
    }
  }
  // End sits at offset s.size(), so errors at the end of the formula report position size + 1.
  out.push_back({Tok::End, {}, s.size()});
  return out;
}

}  // namespace

// Recursive descent over the tokens, one function per operator level, emitting postfix code.
class Compiler {
 public:
  Compiler(Expression& e, const FunctionTable& fns, std::vector<Token> toks)
      : e_(e), fns_(fns), toks_(std::move(toks)) {}

  util::Error Run() {
    // An empty or all-blank formula has only the End token and compiles to no code; Evaluate then
    // returns Absent.
    if (toks_.front().kind == Tok::End) return {};
    if (auto err = Comparison()) return err;
    // A token left over after a full parse is an error, so "1 2" fails at the "2".
    if (Peek().kind != Tok::End) return Unexpected();
    return {};
  }

 private:
  using Op = Expression::Op;

  const Token& Peek() const { return toks_[pos_]; }
  bool PeekOp(std::string_view op) const { return Peek().kind == Tok::Op && Peek().text == op; }

  // Texts and parameters are shown with their delimiters around the content, so the message shows
  // the token much as it was written.
  util::Error Unexpected() const {
    const Token& t = Peek();
    if (t.kind == Tok::End) return SyntaxError("unexpected end of formula", t.pos);
    if (t.kind == Tok::Text) return SyntaxError(util::Format("unexpected ''%s''", t.text), t.pos);
    if (t.kind == Tok::Param) return SyntaxError(util::Format("unexpected '[%s]'", t.text), t.pos);
    return SyntaxError(util::Format("unexpected '%s'", t.text), t.pos);
  }

  // Tracks stack depth as code is emitted. Const and Param push one, Neg works in place, Call pops
  // argc and pushes one, and every binary operator nets minus one. For "f(a,b)+1" the depth goes
  // 1, 2, 1, 2, 1, so max_stack_ is 2.
  void Emit(Op op, std::uint32_t index = 0, std::uint32_t argc = 0) {
    e_.code_.push_back({op, index, argc});
    switch (op) {
      case Op::Const:
      case Op::Param:
        ++depth_;
        break;
      case Op::Neg:
        break;
      case Op::Call:
        depth_ = depth_ - argc + 1;
        break;
      default:
        --depth_;
        break;
    }
    if (depth_ > e_.max_stack_) e_.max_stack_ = depth_;
  }

  util::Error Enter() {
    // Groups, calls and unary minus each count one level. Callers decrement after success; on
    // failure the whole compile is abandoned, so the count does not matter.
    if (++nesting_ > kMaxNestingDepth) {
      return util::Errorf("formula nests too deeply: more than %d levels of groups, calls or signs", kMaxNestingDepth);
    }
    return {};
  }

  util::Error Comparison() {
    if (auto err = Sum()) return err;
    // The loop makes comparisons left-associative: "a < b < c" is (a < b) < c, and the inner bool
    // then fails at run time because ordering needs two numbers or two texts.
    while (true) {
      Op op;
      if (PeekOp("=="))
        op = Op::Eq;
      else if (PeekOp("!="))
        op = Op::Ne;
      else if (PeekOp("<"))
        op = Op::Lt;
      else if (PeekOp("<="))
        op = Op::Le;
      else if (PeekOp(">"))
        op = Op::Gt;
      else if (PeekOp(">="))
        op = Op::Ge;
      else
        return {};
      ++pos_;
      if (auto err = Sum()) return err;
      Emit(op);
    }
  }

  util::Error Sum() {
    if (auto err = Product()) return err;
    // Left-associative: "8-3-2" emits 8 3 Sub 2 Sub, which gives 3.
    while (PeekOp("+") || PeekOp("-")) {
      const Op op = PeekOp("+") ? Op::Add : Op::Sub;
      ++pos_;
      if (auto err = Product()) return err;
      Emit(op);
    }
    return {};
  }

  util::Error Product() {
    if (auto err = Power()) return err;
    while (PeekOp("*") || PeekOp("/")) {
      const Op op = PeekOp("*") ? Op::Mul : Op::Div;
      ++pos_;
      if (auto err = Power()) return err;
      Emit(op);
    }
    return {};
  }

  util::Error Power() {
    if (auto err = Unary()) return err;
    // ** also loops, so it groups to the left: "2**3**2" is (2**3)**2 = 64. Both operands come
    // from Unary, so "-2**2" is (-2)**2 = 4.
    while (PeekOp("**")) {
      ++pos_;
      if (auto err = Unary()) return err;
      Emit(Op::Pow);
    }
    return {};
  }

  util::Error Unary() {
    // Repeated minus signs nest, one Neg each. There is no unary plus, so "+1" reaches Primary and
    // is unexpected.
    if (!PeekOp("-")) return Primary();
    ++pos_;
    if (auto err = Enter()) return err;
    if (auto err = Unary()) return err;
    --nesting_;
    Emit(Op::Neg);
    return {};
  }

  util::Error Primary() {
    const Token t = Peek();
    switch (t.kind) {
      case Tok::Number: {
        // The whole number token must parse, otherwise its text is reported as an invalid number.
        auto v = util::ParseFloat(t.text);
        if (!v) return SyntaxError(util::Format("invalid number '%s'", t.text), t.pos);
        ++pos_;
        return Constant(Value::Number(*v));
      }
      case Tok::Text: {
        ++pos_;
        return Constant(Value::Text(t.text));  // a view into the expression's own text
      }
      case Tok::Param:
        ++pos_;
        Emit(Op::Param, Slot(t.text));
        return {};
      case Tok::Word:
        ++pos_;
        // A word that names a function must be a call. Any other word is a parameter, so "price"
        // and "[price]" share one slot.
        if (const Function* fn = fns_.Find(t.text)) return Call(t, fn);
        Emit(Op::Param, Slot(t.text));
        return {};
      case Tok::LParen: {
        ++pos_;
        if (auto err = Enter()) return err;
        if (auto err = Comparison()) return err;
        // A group must close with ')'; "(1" fails at the end token.
        if (Peek().kind != Tok::RParen) return Unexpected();
        ++pos_;
        --nesting_;
        return {};
      }
      default:
        return Unexpected();
    }
  }

  util::Error Call(const Token& name, const Function* fn) {
    if (Peek().kind != Tok::LParen) {
      return SyntaxError(util::Format("function %s must be followed by '('", name.text), name.pos);
    }
    ++pos_;
    if (auto err = Enter()) return err;
    std::uint32_t argc = 0;
    // "f()" has no arguments. A trailing comma, as in "f(1,)", sends ')' to Primary and fails
    // there.
    if (Peek().kind != Tok::RParen) {
      while (true) {
        if (auto err = Comparison()) return err;
        ++argc;
        if (Peek().kind == Tok::Comma) {
          ++pos_;
          continue;
        }
        if (Peek().kind == Tok::RParen) break;
        return Unexpected();
      }
    }
    ++pos_;
    --nesting_;
    // Each call site adds its own entry to calls_, even when the same function appears twice.
    e_.calls_.push_back(fn);
    Emit(Op::Call, static_cast<std::uint32_t>(e_.calls_.size() - 1), argc);
    return {};
  }

  util::Error Constant(Value v) {
    // Constants are not deduplicated; each literal gets its own entry.
    e_.consts_.push_back(v);
    Emit(Op::Const, static_cast<std::uint32_t>(e_.consts_.size() - 1));
    return {};
  }

  std::uint32_t Slot(std::string_view name) {
    // The first use of a name takes the next slot number and records the name; later uses of the
    // same name reuse that slot.
    auto [it, added] = slots_.try_emplace(name, static_cast<std::uint32_t>(e_.params_.size()));
    if (added) e_.params_.emplace_back(name);
    return it->second;
  }

  Expression& e_;
  const FunctionTable& fns_;
  std::vector<Token> toks_;
  std::unordered_map<std::string_view, std::uint32_t> slots_;  // views into the expression's text
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  int nesting_ = 0;
};

std::shared_ptr<const Expression> Expression::Compile(std::string_view text, const FunctionTable& functions) {
  std::shared_ptr<Expression> e(new Expression());
  // The text is copied into the expression before tokenising, so token views, text constants and
  // slot names point at storage the expression owns.
  e->text_ = std::string(text);
  // On failure, partial output is dropped, so a failed expression holds only its text and its
  // error. Either way an expression is returned, never null.
  auto fail = [&](util::Error err) {
    e->compile_error_ = std::move(err);
    e->code_.clear();
    e->consts_.clear();
    e->calls_.clear();
    e->params_.clear();
    e->max_stack_ = 0;
    return e;
  };
  // The limit counts bytes of the text, not characters.
  if (text.size() > kMaxExpressionLength) {
    return fail(
        util::Errorf("formula is too long: %d characters, at most %d are allowed", text.size(), kMaxExpressionLength));
  }
  auto toks = Tokenize(e->text_);
  if (!toks) return fail(toks.error());
  Compiler c(*e, functions, std::move(*toks));
  if (auto err = c.Run()) return fail(err);
  return e;
}

// A linear search; -1 means the formula never uses that name. Callers place a parameter's value at
// this index in the slots given to Evaluate.
int Expression::SlotOf(std::string_view name) const {
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (params_[i] == name) return static_cast<int>(i);
  }
  return -1;
}

util::Result<Value> Expression::Evaluate(std::span<const Value> slots) const {
  // A compile error is returned on every evaluation.
  if (compile_error_) return util::Fail(compile_error_);
  if (code_.empty()) return Value::Absent();
  constexpr std::size_t kInline = 32;
  // Up to 32 stack entries live in a local buffer; deeper formulas get a heap vector of exactly
  // max_stack_ entries.
  if (max_stack_ <= kInline) {
    // Values are trivially copyable: the slots are written before they are read.
    alignas(Value) std::byte buf[kInline * sizeof(Value)];
    return Run(slots, reinterpret_cast<Value*>(buf));
  }
  std::vector<Value> stack(max_stack_);
  return Run(slots, stack.data());
}

namespace {

// Indexed by the numeric value of the Op, so this table's order must follow the order in which Op
// declares its values.
const char* OpName(std::uint8_t op) {
  static constexpr const char* kNames[] = {"", "", "-", "**", "*", "/", "+", "-", "==", "!=", "<", "<=", ">", ">="};
  return kNames[op];
}

util::Error NotANumber(const Value& v, const char* op) {
  return util::Errorf("Value '%s' cannot be used with the operator '%s', it is not a number", ToText(v), op);
}

// Values of different kinds are never equal, so 1 == '1' is false. Numbers use ==, so NaN never
// equals itself. Same-kind values of other kinds always count as equal.
bool Equal(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Number:
      return a.number() == b.number();
    case Value::Kind::Text:
      return a.text() == b.text();
    case Value::Kind::Bool:
      return a.boolean() == b.boolean();
    case Value::Kind::DateTime:
      return a.datetime() == b.datetime();
    default:
      return true;
  }
}

}  // namespace

// Emit's depth accounting ensures each operator finds its operands on the stack and that the stack
// never grows past max_stack_.
util::Result<Value> Expression::Run(std::span<const Value> slots, Value* stack) const {
  std::size_t sp = 0;
  for (const Instr& in : code_) {
    switch (in.op) {
      case Op::Const:
        stack[sp++] = consts_[in.index];
        break;
      case Op::Param: {
        // An index beyond the slots given counts as unbound, and the error names the parameter.
        const Value& v = in.index < slots.size() ? slots[in.index] : Value::Unbound();
        if (v.kind() == Value::Kind::Unbound) return util::Fail(ErrMissingParameter(params_[in.index]));
        stack[sp++] = v;
        break;
      }
      case Op::Neg: {
        // Negation replaces the top entry in place.
        Value& v = stack[sp - 1];
        if (!v.IsNumber()) return util::Fail(NotANumber(v, "-"));
        v = Value::Number(-v.number());
        break;
      }
      case Op::Pow:
      case Op::Mul:
      case Op::Div:
      case Op::Add:
      case Op::Sub: {
        const Value& a = stack[sp - 2];
        const Value& b = stack[sp - 1];
        // Both operands must be numbers, so '2' + 1 fails. Division by zero follows floating point
        // and gives an infinity or NaN, not an error.
        if (!a.IsNumber()) return util::Fail(NotANumber(a, OpName(static_cast<std::uint8_t>(in.op))));
        if (!b.IsNumber()) return util::Fail(NotANumber(b, OpName(static_cast<std::uint8_t>(in.op))));
        const double x = a.number(), y = b.number();
        double r;
        switch (in.op) {
          case Op::Pow:
            r = std::pow(x, y);
            break;
          case Op::Mul:
            r = x * y;
            break;
          case Op::Div:
            r = x / y;
            break;
          case Op::Add:
            r = x + y;
            break;
          default:
            r = x - y;
            break;
        }
        stack[sp - 2] = Value::Number(r);
        --sp;
        break;
      }
      case Op::Eq:
      case Op::Ne: {
        // Equality accepts any two kinds; the result replaces the left operand.
        const bool eq = Equal(stack[sp - 2], stack[sp - 1]);
        stack[sp - 2] = Value::Bool(in.op == Op::Eq ? eq : !eq);
        --sp;
        break;
      }
      case Op::Lt:
      case Op::Le:
      case Op::Gt:
      case Op::Ge: {
        const Value& a = stack[sp - 2];
        const Value& b = stack[sp - 1];
        int cmp;  // -1, 0, 1; 2 when unordered (not-a-number)
        if (a.IsNumber() && b.IsNumber()) {
          const double x = a.number(), y = b.number();
          // A NaN operand makes cmp 2, so all four orderings then come out false.
          cmp = x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
        } else if (a.IsText() && b.IsText()) {
          // Texts are ordered by lexicographic compare.
          const int c = a.text().compare(b.text());
          cmp = c < 0 ? -1 : c > 0 ? 1 : 0;
        } else {
          return util::Fail(util::Errorf("Values '%s' and '%s' cannot be compared with '%s'", ToText(a), ToText(b),
                                         OpName(static_cast<std::uint8_t>(in.op))));
        }
        bool r;
        switch (in.op) {
          case Op::Lt:
            r = cmp == -1;
            break;
          case Op::Le:
            r = cmp == -1 || cmp == 0;
            break;
          case Op::Gt:
            r = cmp == 1;
            break;
          default:
            r = cmp == 1 || cmp == 0;
            break;
        }
        stack[sp - 2] = Value::Bool(r);
        --sp;
        break;
      }
      case Op::Call: {
        // The arguments are the top argc entries in source order, and the result takes the place
        // of the first one. A function's error is returned as is.
        sp -= in.argc;
        auto r = (*calls_[in.index])(std::span<const Value>(stack + sp, in.argc));
        if (!r) return r;
        stack[sp++] = *r;
        break;
      }
    }
  }
  // Code compiled from one whole formula always leaves exactly one value, which is the result.
  return stack[sp - 1];
}

}  // namespace calculation
