// The page's calls bound to the application object.

#include "app/bindings.hpp"

#include "app/categorization_data.hpp"
#include "app/combined_categorizations.hpp"
#include "app/data_grid.hpp"
#include "app/data_query.hpp"
#include "app/cross_table.hpp"
#include "app/kpi.hpp"
#include "app/update.hpp"
#include "legacy/model_json.hpp"

namespace app {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A record's ordered JSON as the dispatcher's JSON.
Json Plain(const Ordered& value) {
  // Rebuilds an ordered_json value as plain json by walking it recursively and copying each value
  // by its type. Object members are re-inserted one by one, so any key order the ordered value
  // kept is handed to plain json's own object ordering. Arrays keep their element order.
  switch (value.type()) {
    case Ordered::value_t::object: {
      Json out = Json::object();
      for (const auto& [k, v] : value.items()) out[k] = Plain(v);
      return out;
    }
    case Ordered::value_t::array: {
      Json out = Json::array();
      for (const auto& v : value) out.push_back(Plain(v));
      return out;
    }
    case Ordered::value_t::string:
      return value.get<std::string>();
    case Ordered::value_t::boolean:
      return value.get<bool>();
    // Signed, unsigned and floating numbers are read back as their own kinds, so a large unsigned
    // value is never pushed through a signed type on the way.
    case Ordered::value_t::number_integer:
      return value.get<std::int64_t>();
    case Ordered::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Ordered::value_t::number_float:
      return value.get<double>();
    // Null and every remaining kind not listed above become null in the output.
    default:
      return nullptr;
  }
}

// Turns a Result of any record into a Result of plain json. An error is passed on unchanged. A
// value is first converted to ordered_json, which needs that conversion to exist for T, and then
// flattened with Plain.
template <typename T>
util::Result<Json> Encode(const util::Result<T>& r) {
  if (!r) return util::Fail(r.error());
  return Plain(Ordered(*r));
}

// Reads a criteria list from argument i. A null argument gives an empty list rather than an error.
// A missing index makes at() throw, and so does an element that does not convert. Both are
// reported with a 1-based position, so i = 7 gives "invalid argument 8".
util::Result<std::vector<legacy::XmlCriterion>> Criteria(const Json& args, std::size_t i) {
  try {
    Ordered list = ToOrderedJson(args.at(i));
    if (list.is_null()) return std::vector<legacy::XmlCriterion>();
    return list.get<std::vector<legacy::XmlCriterion>>();
  } catch (const std::exception& e) {
    return util::Fail(util::Errorf("invalid argument %d: %s", i + 1, e.what()));
  }
}

}  // namespace

// Registers every page call on the dispatcher. A failed registration does not stop the ones after
// it. Only the first error is kept and returned, so an empty result means every bind succeeded.
util::Error BindApplicationOperations(host::Dispatcher& d, App& app) {
  // Handlers capture this raw pointer, so app must outlive every handler the dispatcher holds.
  App* a = &app;
  // bind is used for calls whose parameters are plain types that the dispatcher's Bind converts.
  // BindRaw is used where the handler reads the raw argument array itself. Its count matches the
  // indices that handler reads: for example, GetData reads indices 0 to 7 and passes 8.
  auto bind = [&](auto&&... args) { return d.Bind(std::forward<decltype(args)>(args)...); };
  util::Error err;
  // Records only the first failure. Later errors are dropped, so the caller sees the earliest
  // failing name's error.
  auto step = [&](util::Error e) {
    if (!err) err = std::move(e);
  };

  // State.
  step(bind("SetUnsavedChanges", [a](bool unsaved) { a->SetUnsavedChanges(unsaved); }));
  step(bind("GetCurrentProjectFilePath", [a] { return a->GetCurrentProjectFilePath(); }));
  step(bind("GetExternalApiUrl", [a] { return a->GetExternalApiUrl(); }));
  step(bind("GetVersion", [a] { return a->GetVersion(); }));
  step(bind("GetLumexAccessible", [a] { return a->GetLumexAccessible(); }));

  // Session.
  step(bind("GetSessionRecentProjectPaths", [a] { return a->GetSessionRecentProjectPaths(); }));
  step(bind("RemoveSessionRecentFile", [a](std::string path) { return a->RemoveSessionRecentFile(path); }));
  step(bind("ClearSessionRecentFiles", [a] { return a->ClearSessionRecentFiles(); }));
  // A null criteria argument clears the stored list, because Criteria turns null into an empty
  // vector. Success is answered with json null.
  step(d.BindRaw("SetFixedSlicerCriteriaInSession", 1, [a](const Json& args) -> util::Result<Json> {
    auto c = Criteria(args, 0);
    if (!c) return util::Fail(c.error());
    if (util::Error e = a->SetFixedSlicerCriteriaInSession(*c)) return util::Fail(e);
    return Json(nullptr);
  }));
  step(d.BindRaw("SetOtherSlicerCriteriaInSession", 1, [a](const Json& args) -> util::Result<Json> {
    auto c = Criteria(args, 0);
    if (!c) return util::Fail(c.error());
    if (util::Error e = a->SetOtherSlicerCriteriaInSession(*c)) return util::Fail(e);
    return Json(nullptr);
  }));
  // The session getters return records rather than Results, so they skip Encode and go straight
  // through Ordered to Plain.
  step(d.BindRaw("GetFixedSlicerCriteriaFromSession", 0, [a](const Json&) -> util::Result<Json> {
    return Plain(Ordered(a->GetFixedSlicerCriteriaFromSession()));
  }));
  step(d.BindRaw("GetOtherSlicerCriteriaFromSession", 0, [a](const Json&) -> util::Result<Json> {
    return Plain(Ordered(a->GetOtherSlicerCriteriaFromSession()));
  }));

  // Project lifecycle.
  step(bind("LoadProjectFile", [a](std::string path) { return a->LoadProjectFile(path); }));
  step(bind("UnLoadProjectFile", [a](bool show_loading) { return a->UnLoadProjectFile(show_loading); }));
  step(bind("SaveProjectFile", [a] { return a->SaveProjectFile(); }));
  step(bind("OpenTulxFile", [a] { a->OpenTulxFile(); }));
  step(bind("FileDropHandler", [a](std::int64_t x, std::int64_t y, std::vector<std::string> paths) {
    a->FileDropHandler(x, y, paths);
  }));

  // Settings.
  step(d.BindRaw("GetSettings", 0, [a](const Json&) { return Encode(a->GetSettings()); }));
  // The key must be a JSON string. The value may be any JSON kind and is handed over as ordered
  // JSON for UpdateSetting to check.
  step(d.BindRaw("UpdateSetting", 2, [a](const Json& args) -> util::Result<Json> {
    if (!args.at(0).is_string()) return util::Fail(util::Error("invalid argument 1 of UpdateSetting: not a string"));
    if (util::Error e = a->UpdateSetting(args.at(0).get<std::string>(), ToOrderedJson(args.at(1)))) {
      return util::Fail(e);
    }
    return Json(nullptr);
  }));

  // Model lists and column checks.
  step(d.BindRaw("GetCalculatedColumns", 0, [a](const Json&) { return Encode(a->GetCalculatedColumns()); }));
  step(d.BindRaw("GetCategorizations", 0, [a](const Json&) { return Encode(a->GetCategorizations()); }));
  step(bind("ValidateNewColumnName", [a](std::string name) { return a->ValidateNewColumnName(name); }));
  // Calculated columns and categorizations.
  using CalculatedColumn = legacy::XmlElementTypeCalculatedColumn;
  using Categorization = legacy::XmlElementTypeCategorization;
  // Adapts calls that only return an error: success becomes json null and a failure is passed on
  // as is.
  auto none = [](util::Error e) -> util::Result<Json> {
    if (e) return util::Fail(e);
    return Json(nullptr);
  };
  // Decodes argument i into out through ordered JSON. Any conversion or range exception becomes an
  // error with a 1-based position. out may be partly filled at that point, but every caller
  // returns on error without using it.
  auto element = [](const Json& args, std::size_t i, auto& out) -> util::Error {
    try {
      ToOrderedJson(args.at(i)).get_to(out);
      return {};
    } catch (const std::exception& e) {
      return util::Errorf("invalid argument %d: %s", i + 1, e.what());
    }
  };
  // Accepts only JSON strings, so null and numbers are rejected here, unlike grid_text further
  // down.
  auto name_arg = [](const Json& args, std::size_t i, std::string& out) -> util::Error {
    if (!args.at(i).is_string()) return util::Errorf("invalid argument %d: not a string", i + 1);
    out = args.at(i).get<std::string>();
    return {};
  };
  step(bind("TestFormula", [a](std::string formula) { return a->TestFormula(formula); }));
  // Captures by value, which copies the pointer a and the helper lambdas into each handler. The
  // handler therefore stays valid after this function returns.
  step(d.BindRaw("CreateCalculatedColumn", 1, [=](const Json& args) -> util::Result<Json> {
    CalculatedColumn c;
    if (util::Error e = element(args, 0, c)) return util::Fail(e);
    return Encode(a->CreateCalculatedColumn(c));
  }));
  step(d.BindRaw("UpdateCalculatedColumn", 1, [=](const Json& args) -> util::Result<Json> {
    CalculatedColumn c;
    if (util::Error e = element(args, 0, c)) return util::Fail(e);
    return none(a->UpdateCalculatedColumn(c));
  }));
  // Both arguments are checked in order, so a bad element is reported before a bad name, and the
  // rename runs only when both decode.
  step(d.BindRaw("RenameCalculatedColumn", 2, [=](const Json& args) -> util::Result<Json> {
    CalculatedColumn c;
    std::string new_name;
    if (util::Error e = element(args, 0, c)) return util::Fail(e);
    if (util::Error e = name_arg(args, 1, new_name)) return util::Fail(e);
    return none(a->RenameCalculatedColumn(c, new_name));
  }));
  step(d.BindRaw("DuplicateCalculatedColumn", 1, [=](const Json& args) -> util::Result<Json> {
    CalculatedColumn c;
    if (util::Error e = element(args, 0, c)) return util::Fail(e);
    return Encode(a->DuplicateCalculatedColumn(c));
  }));
  step(d.BindRaw("DeleteCalculatedColumn", 1, [=](const Json& args) -> util::Result<Json> {
    CalculatedColumn c;
    if (util::Error e = element(args, 0, c)) return util::Fail(e);
    return none(a->DeleteCalculatedColumn(c));
  }));
  step(d.BindRaw("GetCategorizationByName", 1, [=](const Json& args) -> util::Result<Json> {
    std::string name;
    if (util::Error e = name_arg(args, 0, name)) return util::Fail(e);
    return Encode(a->GetCategorizationByName(name));
  }));
  // Takes no arguments; the new categorization comes back encoded.
  step(d.BindRaw("CreateCategorization", 0, [a](const Json&) { return Encode(a->CreateCategorization()); }));
  step(d.BindRaw("UpdateCategorization", 1, [=](const Json& args) -> util::Result<Json> {
    Categorization c;
    if (util::Error e = element(args, 0, c)) return util::Fail(e);
    return Encode(a->UpdateCategorization(c));
  }));
  step(d.BindRaw("RenameCategorization", 2, [=](const Json& args) -> util::Result<Json> {
    Categorization c;
    std::string new_name;
    if (util::Error e = element(args, 0, c)) return util::Fail(e);
    if (util::Error e = name_arg(args, 1, new_name)) return util::Fail(e);
    return Encode(a->RenameCategorization(c, new_name));
  }));
  step(d.BindRaw("DeleteCategorization", 1, [=](const Json& args) -> util::Result<Json> {
    Categorization c;
    if (util::Error e = element(args, 0, c)) return util::Fail(e);
    return none(a->DeleteCategorization(c));
  }));
  // A null list means an empty list. DeleteCategorizations is still called in that case, with
  // nothing in it.
  step(d.BindRaw("DeleteCategorizations", 1, [=](const Json& args) -> util::Result<Json> {
    std::vector<Categorization> list;
    if (!args.at(0).is_null()) {
      if (util::Error e = element(args, 0, list)) return util::Fail(e);
    }
    return none(a->DeleteCategorizations(list));
  }));
  // The second argument must be a real JSON boolean; 0 or 1 is rejected.
  step(d.BindRaw("RecalculateColumn", 2, [=](const Json& args) -> util::Result<Json> {
    CalculatedColumn c;
    if (util::Error e = element(args, 0, c)) return util::Fail(e);
    if (!args.at(1).is_boolean()) return util::Fail(util::Error("invalid argument 2: not a boolean"));
    return none(a->RecalculateColumn(c, args.at(1).get<bool>()));
  }));
  step(d.BindRaw("DuplicateCategorization", 1, [=](const Json& args) -> util::Result<Json> {
    Categorization c;
    if (util::Error e = element(args, 0, c)) return util::Fail(e);
    return Encode(a->DuplicateCategorization(c));
  }));
  step(d.BindRaw("RecalculateCategorization", 1, [=](const Json& args) -> util::Result<Json> {
    Categorization c;
    if (util::Error e = element(args, 0, c)) return util::Fail(e);
    return none(a->RecalculateCategorization(c));
  }));
  step(d.BindRaw("RecalculateCategorizations", 1, [=](const Json& args) -> util::Result<Json> {
    std::vector<Categorization> list;
    if (!args.at(0).is_null()) {
      if (util::Error e = element(args, 0, list)) return util::Fail(e);
    }
    return none(a->RecalculateCategorizations(list));
  }));
  // Both categorizations must decode before ReplaceCategorizationInModel runs. A failure on the
  // second is reported as argument 2.
  step(d.BindRaw("ReplaceCategorizationInModel", 2, [=](const Json& args) -> util::Result<Json> {
    Categorization from, to;
    if (util::Error e = element(args, 0, from)) return util::Fail(e);
    if (util::Error e = element(args, 1, to)) return util::Fail(e);
    return none(a->ReplaceCategorizationInModel(from, to));
  }));

  // Model order and dependencies.
  step(bind("MoveNode", [a](std::int64_t from, std::int64_t to) { return a->MoveNode(from, to); }));
  step(bind("GetNodeNameToIndexMap", [a] { return a->GetNodeNameToIndexMap(); }));
  // These results are Results of records, so they go through Encode to reach plain json.
  step(bind("GetNodeDependencies",
            [a](std::string column) -> util::Result<Json> { return Encode(a->GetNodeDependencies(column)); }));
  step(bind("GetNodeDependenciesMultiple", [a](std::vector<std::string> columns) -> util::Result<Json> {
    return Encode(a->GetNodeDependenciesMultiple(columns));
  }));
  step(bind("ValidateNodeDependencies", [a] { return a->ValidateNodeDependencies(); }));
  step(bind("GetMissingColumns", [a](std::vector<std::string> columns, std::vector<std::string> header) {
    return a->GetMissingColumns(columns, header);
  }));

  // Column catalogue and column values.
  step(d.BindRaw("GetAllColumns", 0, [a](const Json&) { return Encode(a->GetAllColumns()); }));
  step(d.BindRaw("GetImportColumns", 0, [a](const Json&) { return Encode(a->GetImportColumns()); }));
  step(bind("GetDistinctColumnValues", [a](std::string column) -> util::Result<Json> {
    return Encode(a->GetDistinctColumnValues(column));
  }));
  step(bind("GetRawDistinctColumnValues", [a](std::string column) -> util::Result<Json> {
    return Encode(a->GetRawDistinctColumnValues(column));
  }));
  step(bind("GetFilteredDistinctColumnValues",
            [a](std::string column, std::string search, std::int64_t limit) -> util::Result<Json> {
              return Encode(a->GetFilteredDistinctColumnValues(column, search, limit));
            }));
  step(bind("GetColumnDistinctValueCount", [a](std::string column) { return a->GetColumnDistinctValueCount(column); }));
  step(bind("GetColumnAvgByGroup", [a](std::string group_column, std::string value_column) -> util::Result<Json> {
    return Encode(a->GetColumnAvgByGroup(group_column, value_column));
  }));

  // Data grid pages, totals of selected rows, single values and criteria as text.
  auto grid_int = [](const Json& args, std::size_t i) -> util::Result<std::int64_t> {
    const Json& v = args.at(i);
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
    return util::Fail(util::Errorf("invalid argument %d: not an integer", i + 1));
  };
  // Null becomes an empty string; other non-strings are errors.
  auto grid_text = [](const Json& args, std::size_t i) -> util::Result<std::string> {
    if (args.at(i).is_null()) return std::string();
    if (!args.at(i).is_string()) return util::Fail(util::Errorf("invalid argument %d: not a string", i + 1));
    return args.at(i).get<std::string>();
  };
  // Null becomes an empty vector. Any element that is not a string makes get throw, and that is
  // reported with the argument's position.
  auto grid_texts = [](const Json& args, std::size_t i) -> util::Result<std::vector<std::string>> {
    try {
      if (args.at(i).is_null()) return std::vector<std::string>();
      return args.at(i).get<std::vector<std::string>>();
    } catch (const std::exception& e) {
      return util::Fail(util::Errorf("invalid argument %d: %s", i + 1, e.what()));
    }
  };
  // Argument layout: 0 is limit, 1 is offset, 2 to 5 are four texts, 6 is the column list, 7 is
  // criteria and, with the slicer, 8 is the slicer. Each is checked in that order and the first
  // failure is returned.
  auto grid_page = [=](const Json& args, bool with_slicer) -> util::Result<Json> {
    auto limit = grid_int(args, 0);
    if (!limit) return util::Fail(limit.error());
    auto offset = grid_int(args, 1);
    if (!offset) return util::Fail(offset.error());
    std::string texts[4];
    // texts[i] comes from args[i + 2], so texts[0] is argument 3 in 1-based messages.
    for (std::size_t i = 0; i < 4; ++i) {
      auto t = grid_text(args, i + 2);
      if (!t) return util::Fail(t.error());
      texts[i] = std::move(*t);
    }
    auto columns = grid_texts(args, 6);
    if (!columns) return util::Fail(columns.error());
    auto c = Criteria(args, 7);
    if (!c) return util::Fail(c.error());
    // Without the slicer, index 8 is never read, which matches the count of 8 that GetData is
    // bound with.
    if (!with_slicer) {
      return Encode(a->GetData(*limit, *offset, texts[0], texts[1], texts[2], texts[3], *columns, *c));
    }
    LimitSlicer slicer;
    // The slicer converts straight from the plain json argument, not through ordered JSON. Its
    // error position is fixed at 9 because it always sits at index 8.
    try {
      slicer = args.at(8).get<LimitSlicer>();
    } catch (const std::exception& e) {
      return util::Fail(util::Errorf("invalid argument %d: %s", 9, e.what()));
    }
    return Encode(
        a->GetDataWithLimitSlicer(*limit, *offset, texts[0], texts[1], texts[2], texts[3], *columns, *c, slicer));
  };
  step(d.BindRaw("GetData", 8, [=](const Json& args) { return grid_page(args, false); }));
  step(d.BindRaw("GetDataWithLimitSlicer", 9, [=](const Json& args) { return grid_page(args, true); }));
  // Both lists accept null as empty. The row ids are strings, not numbers.
  step(d.BindRaw("GetSelectedRowTotals", 2, [=](const Json& args) -> util::Result<Json> {
    auto ids = grid_texts(args, 0);
    if (!ids) return util::Fail(ids.error());
    auto columns = grid_texts(args, 1);
    if (!columns) return util::Fail(columns.error());
    return Encode(a->GetSelectedRowTotals(*ids, *columns));
  }));
  step(d.BindRaw("ExtractStateTableColumnValue", 2, [=](const Json& args) -> util::Result<Json> {
    auto column = grid_text(args, 0);
    if (!column) return util::Fail(column.error());
    auto id = grid_text(args, 1);
    if (!id) return util::Fail(id.error());
    return Encode(a->ExtractStateTableColumnValue(*column, *id));
  }));
  // A null alias becomes an empty string and is passed on as is.
  step(d.BindRaw("GetCriteriaWhereClause", 2, [=](const Json& args) -> util::Result<Json> {
    auto c = Criteria(args, 0);
    if (!c) return util::Fail(c.error());
    auto alias = grid_text(args, 1);
    if (!alias) return util::Fail(alias.error());
    return Encode(a->GetCriteriaWhereClause(*c, *alias));
  }));

  // Cross table, formula columns per value of a column, KPI tiles.
  auto slicer_arg = [](const Json& args, std::size_t i) -> util::Result<LimitSlicer> {
    try {
      return args.at(i).get<LimitSlicer>();
    } catch (const std::exception& e) {
      return util::Fail(util::Errorf("invalid argument %d: %s", i + 1, e.what()));
    }
  };
  // Stricter than grid_text: null is rejected rather than read as an empty string.
  auto text_arg = [](const Json& args, std::size_t i) -> util::Result<std::string> {
    if (!args.at(i).is_string()) return util::Fail(util::Errorf("invalid argument %d: not a string", i + 1));
    return args.at(i).get<std::string>();
  };
  // Stricter than grid_int: floats are rejected, so 3.0 sent as a float fails here.
  auto int_arg = [](const Json& args, std::size_t i) -> util::Result<std::int64_t> {
    if (!args.at(i).is_number_integer()) return util::Fail(util::Errorf("invalid argument %d: not an integer", i + 1));
    return args.at(i).get<std::int64_t>();
  };
  // Arguments 0 to 3 are texts and 4 is criteria. The slicer at 5 is read only for the slicer
  // variant, matching the bound counts of 5 and 6.
  auto crosstable = [=](const Json& args, bool with_slicer) -> util::Result<Json> {
    std::string texts[4];
    for (std::size_t i = 0; i < 4; ++i) {
      auto t = text_arg(args, i);
      if (!t) return util::Fail(t.error());
      texts[i] = std::move(*t);
    }
    auto c = Criteria(args, 4);
    if (!c) return util::Fail(c.error());
    if (!with_slicer) return Encode(a->GetCrosstableData(texts[0], texts[1], texts[2], texts[3], *c));
    auto s = slicer_arg(args, 5);
    if (!s) return util::Fail(s.error());
    return Encode(a->GetCrosstableDataWithLimitSlicer(texts[0], texts[1], texts[2], texts[3], *c, *s));
  };
  step(d.BindRaw("GetCrosstableData", 5, [=](const Json& args) { return crosstable(args, false); }));
  step(d.BindRaw("GetCrosstableDataWithLimitSlicer", 6, [=](const Json& args) { return crosstable(args, true); }));
  step(bind("GetCalculatedColumnsByPerValueOfColumn", [a](std::string column) -> util::Result<Json> {
    return Encode(a->GetCalculatedColumnsByPerValueOfColumn(column));
  }));
  // Argument 0 is the categorization text and argument 1 its criteria.
  step(d.BindRaw("GetKpiData", 2, [=](const Json& args) -> util::Result<Json> {
    auto cat = text_arg(args, 0);
    if (!cat) return util::Fail(cat.error());
    auto c = Criteria(args, 1);
    if (!c) return util::Fail(c.error());
    return Encode(a->GetKpiData(*cat, *c));
  }));
  step(d.BindRaw("GetKpiDataWithLimitSlicer", 3, [=](const Json& args) -> util::Result<Json> {
    auto cat = text_arg(args, 0);
    if (!cat) return util::Fail(cat.error());
    auto c = Criteria(args, 1);
    if (!c) return util::Fail(c.error());
    auto s = slicer_arg(args, 2);
    if (!s) return util::Fail(s.error());
    return Encode(a->GetKpiDataWithLimitSlicer(*cat, *c, *s));
  }));
  // Layout: text, two integer positions, criteria, then an optional slicer at index 4. x and y
  // must be JSON integers.
  auto kpi_at = [=](const Json& args, bool with_slicer) -> util::Result<Json> {
    auto cat = text_arg(args, 0);
    if (!cat) return util::Fail(cat.error());
    auto x = int_arg(args, 1);
    if (!x) return util::Fail(x.error());
    auto y = int_arg(args, 2);
    if (!y) return util::Fail(y.error());
    auto c = Criteria(args, 3);
    if (!c) return util::Fail(c.error());
    if (!with_slicer) return Encode(a->GetKpiDataFromPos(*cat, *x, *y, *c));
    auto s = slicer_arg(args, 4);
    if (!s) return util::Fail(s.error());
    return Encode(a->GetKpiDataFromPosWithLimitSlicer(*cat, *x, *y, *c, *s));
  };
  step(d.BindRaw("GetKpiDataFromPos", 4, [=](const Json& args) { return kpi_at(args, false); }));
  step(d.BindRaw("GetKpiDataFromPosWithLimitSlicer", 5, [=](const Json& args) { return kpi_at(args, true); }));

  // Values per category, dimension cut-offs and combined categorizations.
  auto typed_arg = [](const Json& args, std::size_t i, auto& out) -> util::Error {
    try {
      Ordered value = ToOrderedJson(args.at(i));
      if (!value.is_null()) value.get_to(out);
      return {};
    } catch (const std::exception& e) {
      return util::Errorf("invalid argument %d: %s", i + 1, e.what());
    }
  };
  // The boolean's position shifts with the variant. Without the slicer it sits at index 4. With
  // the slicer, the slicer takes index 4 and the boolean moves to 5. The boolean is checked before
  // the slicer, so a bad boolean is reported first.
  auto categorization_data = [=](const Json& args, bool with_slicer) -> util::Result<Json> {
    std::string texts[3];
    for (std::size_t i = 0; i < 3; ++i) {
      auto t = text_arg(args, i);
      if (!t) return util::Fail(t.error());
      texts[i] = std::move(*t);
    }
    auto c = Criteria(args, 3);
    if (!c) return util::Fail(c.error());
    // For example, with_slicer true gives flag 5, and a bad value is reported as "invalid argument
    // 6".
    const std::size_t flag = with_slicer ? 5 : 4;
    if (!args.at(flag).is_boolean()) return util::Fail(util::Errorf("invalid argument %d: not a boolean", flag + 1));
    const bool with_load = args.at(flag).get<bool>();
    if (!with_slicer) return Encode(a->GetCategorizationData(texts[0], texts[1], texts[2], *c, with_load));
    auto s = slicer_arg(args, 4);
    if (!s) return util::Fail(s.error());
    return Encode(a->GetCategorizationDataWithLimitSlicer(texts[0], texts[1], texts[2], *c, *s, with_load));
  };
  step(d.BindRaw("GetCategorizationData", 5, [=](const Json& args) { return categorization_data(args, false); }));
  step(d.BindRaw("GetCategorizationDataWithLimitSlicer", 6,
                 [=](const Json& args) { return categorization_data(args, true); }));
  // A null dimension list reaches GetDimensionLimits as an empty vector.
  step(d.BindRaw("GetDimensionLimits", 1, [=](const Json& args) -> util::Result<Json> {
    std::vector<legacy::XmlCategorizationDimension> dimensions;
    if (util::Error e = typed_arg(args, 0, dimensions)) return util::Fail(e);
    return Encode(a->GetDimensionLimits(dimensions));
  }));
  step(d.BindRaw("CreateCombinedCategorization", 1, [=](const Json& args) -> util::Result<Json> {
    CreateCombinedCategorizationData data;
    if (util::Error e = typed_arg(args, 0, data)) return util::Fail(e);
    return Encode(a->CreateCombinedCategorization(data));
  }));
  // The old name must be a string; null is rejected by text_arg.
  step(d.BindRaw("UpdateCombinedCategorization", 2, [=](const Json& args) -> util::Result<Json> {
    CreateCombinedCategorizationData data;
    if (util::Error e = typed_arg(args, 0, data)) return util::Fail(e);
    auto old_name = text_arg(args, 1);
    if (!old_name) return util::Fail(old_name.error());
    return Encode(a->UpdateCombinedCategorization(data, *old_name));
  }));

  // Simulation state.
  step(bind("CancelGetSimulationData", [a] { a->CancelGetSimulationData(); }));
  // Pre-filter, previews and the whole-model recalculation.
  step(d.BindRaw("GetFilter", 0, [a](const Json&) { return Encode(a->GetFilter()); }));
  step(d.BindRaw("UpdateFilter", 1, [a](const Json& args) -> util::Result<Json> {
    auto c = Criteria(args, 0);
    if (!c) return util::Fail(c.error());
    if (util::Error e = a->UpdateFilter(*c)) return util::Fail(e);
    return Json(nullptr);
  }));
  // All six typed arguments are checked together, and any mismatch gives one generic error without
  // naming the position. Integers must be JSON integers, not floats.
  step(d.BindRaw("GetFilterPreviewData", 7, [a](const Json& args) -> util::Result<Json> {
    auto c = Criteria(args, 0);
    if (!c) return util::Fail(c.error());
    const bool typed = args.at(1).is_boolean() && args.at(2).is_number_integer() && args.at(3).is_number_integer() &&
                       args.at(4).is_string() && args.at(5).is_string() && args.at(6).is_boolean();
    if (!typed) return util::Fail(util::Error("invalid arguments of GetFilterPreviewData"));
    return Encode(a->GetFilterPreviewData(*c, args.at(1).get<bool>(), args.at(2).get<std::int64_t>(),
                                          args.at(3).get<std::int64_t>(), args.at(4).get<std::string>(),
                                          args.at(5).get<std::string>(), args.at(6).get<bool>()));
  }));
  // The count is returned as a bare JSON value rather than through Encode.
  step(d.BindRaw("GetFilterPreviewDataCount", 2, [a](const Json& args) -> util::Result<Json> {
    auto c = Criteria(args, 0);
    if (!c) return util::Fail(c.error());
    if (!args.at(1).is_boolean()) return util::Fail(util::Error("invalid argument 2: not a boolean"));
    auto n = a->GetFilterPreviewDataCount(*c, args.at(1).get<bool>());
    if (!n) return util::Fail(n.error());
    return Json(*n);
  }));
  step(d.BindRaw("GetRawPreviewData", 0, [a](const Json&) { return Encode(a->GetRawPreviewData()); }));
  step(bind("RecalculateAllData", [a] { return a->RecalculateAllData(); }));
  return err;
}

// The config is kept for Startup, and the command-line arguments go to the application object
// right away.
HostApplication::HostApplication(Config config, std::vector<std::string> args) : config_(std::move(config)) {
  app_.SetArgs(std::move(args));
}

// Application calls are bound before update calls. If the first group reports an error, the update
// calls are not bound at all.
util::Error HostApplication::BindOperations(host::Dispatcher& dispatcher) {
  if (util::Error err = BindApplicationOperations(dispatcher, app_)) return err;
  return BindUpdateOperations(dispatcher, app_);
}

host::Menu HostApplication::InitialMenu() { return app_.InitialMenu(); }

// A new context is made for this window host on each Startup call and passed on together with the
// stored config.
void HostApplication::Startup(host::WindowHost& host) { app_.Startup(NewAppContext(host), config_); }

void HostApplication::Shutdown() { app_.Shutdown(); }

bool HostApplication::HasUnsavedChanges() { return app_.HasUnsavedChanges(); }

// Clears the flag through the same setter the page's SetUnsavedChanges call uses.
void HostApplication::ClearUnsavedChanges() { app_.SetUnsavedChanges(false); }

// Gives one load_project event carrying the project file path when a project is open, and an empty
// list otherwise.
std::vector<host::Event> HostApplication::CurrentState() {
  std::vector<host::Event> events;
  const OpenProject open = app_.Current();
  if (open.Project) events.push_back({"load_project", host::EventData::array({open.ProjectFilePath})});
  return events;
}

}  // namespace app
