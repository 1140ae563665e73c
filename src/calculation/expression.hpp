#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calculation/value.hpp"
#include "util/error.hpp"

namespace calculation {

// A registered function: receives its evaluated arguments, returns a value or an error.
using Function = std::function<util::Result<Value>(std::span<const Value> args)>;

// Upper-case function names and their functions. Read-only once built, so one table
// can serve any number of evaluations at the same time.
class FunctionTable {
 public:
  void Set(std::string name, Function fn) { fns_[std::move(name)] = std::move(fn); }
  const Function* Find(std::string_view name) const;
  std::size_t size() const { return fns_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Function, Hash, std::equal_to<>> fns_;
};

// Bounds that keep any text from exhausting memory or the stack.
inline constexpr std::size_t kMaxExpressionLength = 100'000;  // characters of the evaluated text
inline constexpr int kMaxNestingDepth = 100;                  // groups, calls and unary signs

// An infix expression compiled once: tokens, parameter references resolved to slots,
// the operators turned into a postfix program. Evaluation never parses again and keeps
// no state, so one expression can be evaluated by several threads at once.
//
// Syntax: numbers (12, 0.5); texts between single quotes; parameter references in
// square brackets, whose content up to "]" is the name; bare words (a letter, then
// letters, digits or "_") that call the function of that exact name when the table has
// one and otherwise name a parameter; calls NAME(a, b, ...); parentheses; operators,
// tightest first: unary "-"; "**"; "*" "/"; "+" "-"; "==" "!=" "<" "<=" ">" ">=".
// Binary operators group from the left. An empty or blank text yields an absent value.
class Expression {
 public:
  // Never fails: a syntax error is kept and returned by every evaluation. The function
  // table must outlive the expression.
  static std::shared_ptr<const Expression> Compile(std::string_view text, const FunctionTable& functions);

  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  const std::string& Text() const { return text_; }
  const util::Error& CompileError() const { return compile_error_; }

  // The parameter names the expression reads, slot by slot, in order of first use.
  const std::vector<std::string>& Parameters() const { return params_; }
  // The slot of a parameter name, or -1.
  int SlotOf(std::string_view name) const;

  // Evaluates with one value per slot (slots.size() must equal Parameters().size());
  // a text result points into the slots or into this expression;
  // a slot holding Value::Unbound() fails as a parameter that was not given.
  util::Result<Value> Evaluate(std::span<const Value> slots) const;

 private:
  Expression() = default;
  friend class Compiler;

  enum class Op : std::uint8_t { Const, Param, Neg, Pow, Mul, Div, Add, Sub, Eq, Ne, Lt, Le, Gt, Ge, Call };
  struct Instr {
    Op op;
    std::uint32_t index;  // constant, slot or function index
    std::uint32_t argc;   // arguments of a call
  };

  util::Result<Value> Run(std::span<const Value> slots, Value* stack) const;

  std::string text_;
  util::Error compile_error_;
  std::vector<Instr> code_;
  std::vector<Value> consts_;  // texts point into text_
  std::vector<const Function*> calls_;
  std::vector<std::string> params_;
  std::size_t max_stack_ = 0;
};

// Evaluator errors of this component.
util::Error ErrMissingParameter(std::string_view name);

}  // namespace calculation
