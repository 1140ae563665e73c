/*
 * Gives each SQLite connection the UTF8CI collation and the custom SQL functions through
 * ConnectHook. A static table of Registration entries, built once, holds each function's name,
 * argument count and signature, plus either a scalar callback or a factory for aggregate states.
 * Each entry's address is SQLite's user data, which is how AggStep and AggFinal reach their
 * factory. Aggregate states live on the heap, SQLite's aggregate context holds only a pointer to
 * them, and AggFinal deletes them. A NaN result becomes SQL NULL.
 */
#include "dbtools/driver.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "dbtools/functions.hpp"
#include "dbtools/utf8ci.hpp"
#include "util/format.hpp"

namespace dbtools {

namespace {

// SQLite counts every allocation under one process-wide lock unless told otherwise before
// its first use; threads that build tables at once would queue on that lock. Set while the
// program loads, before anything opens a database.
[[maybe_unused]] const bool kNoAllocationCounts = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

constexpr const char* kNotFloat = "argument must be a FLOAT";
constexpr const char* kNotText = "argument must be BLOB or TEXT";

// SQLite passes the operands with byte counts and no terminator, so the views use those lengths.
int CollateUTF8CI(void*, int na, const void* a, int nb, const void* b) {
  return CompareUTF8CI(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)),
                       std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
}

// Only the FLOAT type passes, so an INTEGER or NULL argument fails the 'f' check: 3 fails while
// 3.0 passes.
bool IsFloat(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_FLOAT; }
bool IsText(sqlite3_value* v) {
  int t = sqlite3_value_type(v);
  return t == SQLITE_TEXT || t == SQLITE_BLOB;
}

double F(sqlite3_value* v) { return sqlite3_value_double(v); }

// TEXT up to its first NUL; BLOB with all its bytes.
std::string_view T(sqlite3_value* v) {
  // A zero-length BLOB may give a null pointer, which is read as an empty view.
  if (sqlite3_value_type(v) == SQLITE_BLOB) {
    const void* p = sqlite3_value_blob(v);
    int n = sqlite3_value_bytes(v);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, std::strlen(p)) : std::string_view();
}

// Checks the arguments against a signature of 'f' (numeric) and 't' (date or text).
const char* CheckArgs(const char* sig, sqlite3_value** argv) {
  // The signature has one letter per argument, so its length must equal the registered argument
  // count.
  for (int i = 0; sig[i] != '\0'; ++i) {
    if (sig[i] == 'f' ? !IsFloat(argv[i]) : !IsText(argv[i])) return sig[i] == 'f' ? kNotFloat : kNotText;
  }
  return nullptr;
}

void ResultDouble(sqlite3_context* ctx, double r) {
  if (std::isnan(r)) {
    sqlite3_result_null(ctx);
  } else {
    sqlite3_result_double(ctx, r);
  }
}

// One aggregate state of a group.
struct AggState {
  virtual ~AggState() = default;
  virtual void Step(sqlite3_value** argv) = 0;
  virtual double Done() = 0;
};

// Pairs an aggregate kind with the lambda that unpacks a row's arguments into that kind's Step.
template <typename Kind, typename StepFn>
struct AggOf final : AggState {
  Kind kind;
  StepFn step;
  AggOf(Kind k, StepFn s) : kind(std::move(k)), step(s) {}
  void Step(sqlite3_value** argv) override { step(kind, argv); }
  double Done() override { return kind.Done(); }
};

template <typename Kind, typename StepFn>
AggState* MakeAgg(Kind k, StepFn s) {
  return new AggOf<Kind, StepFn>(std::move(k), s);
}

struct Registration {
  const char* name;
  int nargs;
  const char* sig;                       // argument kinds, checked on every call
  AggState* (*make)(const void* param);  // aggregates
  const void* param;
  void (*scalar)(sqlite3_context*, int, sqlite3_value**);
};

void AggStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* reg = static_cast<const Registration*>(sqlite3_user_data(ctx));
  // A type error fails the query without touching the group's state.
  if (const char* err = CheckArgs(reg->sig, argv)) {
    sqlite3_result_error(ctx, err, -1);
    return;
  }
  // SQLite zeroes this block when it first allocates it for a group, so a null pointer marks the
  // group's first row.
  auto** slot = static_cast<AggState**>(sqlite3_aggregate_context(ctx, sizeof(AggState*)));
  if (slot == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (*slot == nullptr) *slot = reg->make(reg->param);
  (*slot)->Step(argv);
}

void AggFinal(sqlite3_context* ctx) {
  const auto* reg = static_cast<const Registration*>(sqlite3_user_data(ctx));
  // With size 0, SQLite returns null when Step never ran for the group, as with an aggregate over
  // an empty table.
  auto** slot = static_cast<AggState**>(sqlite3_aggregate_context(ctx, 0));
  // No row reached Step: the group's result comes from a fresh state.
  std::unique_ptr<AggState> state(slot != nullptr && *slot != nullptr ? *slot : reg->make(reg->param));
  // Cleared so that SQLite's block never keeps a pointer to the freed state.
  if (slot != nullptr) *slot = nullptr;
  ResultDouble(ctx, state->Done());
}

// ---- constructors per kind ----

struct StdParam {
  double z;  // 0: plain standard deviation
  int periods;
  bool sample;
};

AggState* MakeMedian(const void*) {
  return MakeAgg(Median(), [](Median& k, sqlite3_value** a) { k.Step(F(a[0])); });
}

// A z of 0 selects the plain StdDev; any other z goes to StdXXDev.
AggState* MakeStd(const void* p) {
  const auto* sp = static_cast<const StdParam*>(p);
  if (sp->z == 0)
    return MakeAgg(StdDev(sp->periods, sp->sample), [](StdDev& k, sqlite3_value** a) { k.Step(F(a[0])); });
  return MakeAgg(StdXXDev(sp->z, sp->periods, sp->sample), [](StdXXDev& k, sqlite3_value** a) { k.Step(F(a[0])); });
}

std::int64_t Days(const void* p) { return *static_cast<const std::int64_t*>(p); }

AggState* MakeZeroPrimo(const void* p) {
  return MakeAgg(ZeroCounterPrimo(Days(p)),
                 [](ZeroCounterPrimo& k, sqlite3_value** a) { k.Step(T(a[0]), F(a[1]), T(a[2]), F(a[3])); });
}
AggState* MakeZeroUltimo(const void* p) {
  return MakeAgg(ZeroCounterUltimo(Days(p)),
                 [](ZeroCounterUltimo& k, sqlite3_value** a) { k.Step(F(a[0]), T(a[1]), F(a[2])); });
}
AggState* MakeNonZeroUltimo(const void* p) {
  return MakeAgg(NonZeroCounterUltimo(Days(p)),
                 [](NonZeroCounterUltimo& k, sqlite3_value** a) { k.Step(F(a[0]), T(a[1]), F(a[2])); });
}
AggState* MakeZeroPeriod(const void*) {
  return MakeAgg(ZeroCounterUltimoPeriod(), [](ZeroCounterUltimoPeriod& k, sqlite3_value** a) {
    k.Step(T(a[0]), T(a[1]), F(a[2]), T(a[3]), F(a[4]));
  });
}
AggState* MakeNonZeroPeriod(const void*) {
  return MakeAgg(NonZeroCounterUltimoPeriod(), [](NonZeroCounterUltimoPeriod& k, sqlite3_value** a) {
    k.Step(T(a[0]), T(a[1]), F(a[2]), T(a[3]), F(a[4]));
  });
}
AggState* MakeAverage(const void* p) {
  return MakeAgg(AverageUltimo(Days(p)),
                 [](AverageUltimo& k, sqlite3_value** a) { k.Step(T(a[0]), F(a[1]), T(a[2]), F(a[3])); });
}
AggState* MakeAverageNow(const void* p) {
  return MakeAgg(AverageUltimoNow(Days(p)),
                 [](AverageUltimoNow& k, sqlite3_value** a) { k.Step(T(a[0]), F(a[1]), T(a[2]), F(a[3]), T(a[4])); });
}

void WeekdaysFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (const char* err = CheckArgs("tt", argv)) return sqlite3_result_error(ctx, err, -1);
  ResultDouble(ctx, Weekdays(T(argv[0]), T(argv[1])));
}

void SqrtFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (const char* err = CheckArgs("f", argv)) return sqlite3_result_error(ctx, err, -1);
  ResultDouble(ctx, Sqrt(F(argv[0])));
}

void RandFn(sqlite3_context* ctx, int, sqlite3_value**) { ResultDouble(ctx, GetRand()); }

// The day-count aggregates keep pointers to these, so they need static storage.
constexpr std::int64_t k30 = 30;
constexpr std::int64_t k365 = 365;

// Standard-deviation family: per prefix the population forms (none, 6, 12, 52,
// 365, 156), then the sample forms.
constexpr int kPeriods[6] = {-1, 6, 12, 52, 365, 156};
constexpr double kZ[4] = {0, 1.645, 1.96, 2.58};

struct StdTable {
  StdParam params[48];
  constexpr StdTable() : params{} {
    // The index is b*12 + s*6 + p: kZ[1], sample and periods 12 (p 2) land at 12 + 6 + 2 = 20.
    for (int b = 0; b < 4; ++b) {
      for (int s = 0; s < 2; ++s) {
        for (int p = 0; p < 6; ++p) params[b * 12 + s * 6 + p] = StdParam{kZ[b], kPeriods[p], s == 1};
      }
    }
  }
};
constexpr StdTable kStdTable;

struct RegTable {
  Registration regs[64];
};

// Built once on first call. Entry i takes names[i], so CustomFunctionNames must follow this order.
// One median, 48 standard deviations, 12 counters and averages and 3 scalars fill all 64 slots.
const RegTable& Registrations() {
  static const RegTable table = [] {
    RegTable t{};
    const auto& names = CustomFunctionNames();
    int i = 0;
    t.regs[i++] = {names[0].data(), 1, "f", MakeMedian, nullptr, nullptr};
    // i starts at 1 while j indexes kStdTable, so params[20] pairs with names[21].
    for (int j = 0; j < 48; ++j, ++i) t.regs[i] = {names[i].data(), 1, "f", MakeStd, &kStdTable.params[j], nullptr};
    auto agg = [&](int n, const char* sig, AggState* (*make)(const void*), const void* param) {
      t.regs[i] = {names[i].data(), n, sig, make, param, nullptr};
      ++i;
    };
    agg(4, "tftf", MakeZeroPrimo, &k30);
    agg(4, "tftf", MakeZeroPrimo, &k365);
    agg(3, "ftf", MakeZeroUltimo, &k30);
    agg(3, "ftf", MakeZeroUltimo, &k365);
    agg(5, "ttftf", MakeZeroPeriod, nullptr);
    agg(3, "ftf", MakeNonZeroUltimo, &k30);
    agg(3, "ftf", MakeNonZeroUltimo, &k365);
    agg(5, "ttftf", MakeNonZeroPeriod, nullptr);
    agg(4, "tftf", MakeAverage, &k30);
    agg(4, "tftf", MakeAverage, &k365);
    agg(5, "tftft", MakeAverageNow, &k30);
    agg(5, "tftft", MakeAverageNow, &k365);
    t.regs[i] = {names[i].data(), 2, "tt", nullptr, nullptr, WeekdaysFn};
    ++i;
    t.regs[i] = {names[i].data(), 1, "f", nullptr, nullptr, SqrtFn};
    ++i;
    t.regs[i] = {names[i].data(), 0, "", nullptr, nullptr, RandFn};
    return t;
  }();
  return table;
}

}  // namespace

// Registers the collation, then every entry, as a scalar when scalar is set and as an aggregate
// otherwise, stopping at the first failure. SQLite keeps each entry's pointer, which the static
// table outlives.
util::Error ConnectHook(sqlite3* db) {
  if (sqlite3_create_collation_v2(db, "UTF8CI", SQLITE_UTF8, nullptr, CollateUTF8CI, nullptr) != SQLITE_OK) {
    util::Error cause(sqlite3_errmsg(db));
    return util::Errorf("error registering collation: %w", cause);
  }
  for (const Registration& r : Registrations().regs) {
    void* user = const_cast<Registration*>(&r);
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    if (r.scalar != nullptr) {
      if (sqlite3_create_function_v2(db, r.name, r.nargs, flags, user, r.scalar, nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
        return util::WrapErr(util::Error(sqlite3_errmsg(db)), "error registering function: %s", r.name);
      }
    } else if (sqlite3_create_function_v2(db, r.name, r.nargs, flags, user, nullptr, AggStep, AggFinal, nullptr) !=
               SQLITE_OK) {
      return util::WrapErr(util::Error(sqlite3_errmsg(db)), "error registering aggregator function: %s", r.name);
    }
  }
  return {};
}

// The error text that sqlite3_exec allocates is released with sqlite3_free; when there is none,
// the connection's last message is used instead.
util::Error ExecRaw(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg); rc != SQLITE_OK) {
    util::Error e(msg ? msg : sqlite3_errmsg(db), rc);
    sqlite3_free(msg);
    return e;
  }
  return {};
}

}  // namespace dbtools
