// Combined categorizations: building the pre-categorizations and the master from the
// wizard's request, recording the group in the categorization settings, and creating
// or changing the whole group with one recalculation.

#include <set>
#include <utility>

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/model/model.hpp"
#include "legacy/model_json.hpp"
#include "util/format.hpp"
#include "util/json_fields.hpp"

// Builds a combined categorization group from a wizard request and stores it in the project. From
// the request's base categorization, buildPreCategorizations makes one copy per setup with that
// setup's exclude categories. buildMasterCategorization makes a master whose categories are the
// combined dimension names plus the base's custom categories, each matched against every
// pre-categorization's NewABC column. The group is recorded in the categorization settings under
// the master's name, which is how GetPreCategorizationNames finds it again. Creation makes the
// pre-categorizations, the settings and then the master; an update renames, writes or deletes
// pre-categorizations before the master and settings; both end with one recalculation of the whole
// group.
template <>
struct util::fields::Describe<app::PreCategorizationSetup> {
  using R = app::PreCategorizationSetup;
  // These names are the JSON keys that ToJson writes, and from_json below reads the same keys by
  // hand.
  static constexpr auto kFields = std::make_tuple(F("name", &R::Name), F("exclude_categories", &R::ExcludeCategories),
                                                  F("original_name", &R::OriginalName));
};

template <>
struct util::fields::Describe<app::CreateCombinedCategorizationData> {
  using R = app::CreateCombinedCategorizationData;
  static constexpr auto kFields =
      std::make_tuple(F("base_categorization", &R::BaseCategorization), F("color_map", &R::ColorMap),
                      F("pre_categorization_setups", &R::PreCategorizationSetups));
};

namespace app {

void to_json(nlohmann::ordered_json& j, const PreCategorizationSetup& v) { j = util::fields::ToJson(v); }

void from_json(const nlohmann::ordered_json& j, PreCategorizationSetup& v) {
  // Resetting first means a key that is missing or null leaves its field at the default, not at an
  // earlier value.
  v = {};
  if (auto it = j.find("name"); it != j.end() && !it->is_null()) it->get_to(v.Name);
  if (auto it = j.find("exclude_categories"); it != j.end() && !it->is_null()) it->get_to(v.ExcludeCategories);
  if (auto it = j.find("original_name"); it != j.end() && !it->is_null()) it->get_to(v.OriginalName);
}

void to_json(nlohmann::ordered_json& j, const CreateCombinedCategorizationData& v) { j = util::fields::ToJson(v); }

void from_json(const nlohmann::ordered_json& j, CreateCombinedCategorizationData& v) {
  v = {};
  if (auto it = j.find("base_categorization"); it != j.end() && !it->is_null()) it->get_to(v.BaseCategorization);
  if (auto it = j.find("color_map"); it != j.end() && !it->is_null()) {
    // Colors are read entry by entry into an XmlColor map; a missing or null color_map leaves the
    // map empty.
    for (const auto& [name, color] : it->items()) v.ColorMap[name] = color.get<legacy::XmlColor>();
  }
  if (auto it = j.find("pre_categorization_setups"); it != j.end() && !it->is_null()) {
    it->get_to(v.PreCategorizationSetups);
  }
}

// Scans rows from one past the number of dimensions up to row 99, three cells per row, left to
// right, and returns the first cell no custom category occupies. Example: with two dimensions and
// (0,3) taken, the answer is (1,3). If every scanned cell is taken, it returns (0,100).
legacy::XmlPosition getFirstAvailablePos(const legacy::XmlElementTypeCategorization& categorization) {
  std::set<std::pair<std::int64_t, std::int64_t>> taken;
  for (const auto& c : categorization.CustomCategories) taken.emplace(c.Position.X, c.Position.Y);
  for (auto y = static_cast<std::int64_t>(categorization.Dimensions.size()) + 1; y < 100; ++y) {
    for (std::int64_t x = 0; x < 3; ++x) {
      if (!taken.contains({x, y})) return {x, y};
    }
  }
  return {0, 100};
}

namespace {

// The names of one dimension's scheme; none when the scheme fails.
std::vector<std::string> DimensionNames(const legacy::XmlCategorizationDimension& d) {
  // The scheme is asked for as many names as the dimension has limits.
  auto names = legacy::GetNamingSchemeCategories(d.NamingSchemeVariant, static_cast<int>(d.Limits.size()));
  return names ? std::move(*names) : std::vector<std::string>();
}

std::size_t GridWidth(const legacy::XmlElementTypeCategorization& c) {
  // With two dimensions, a row holds one cell per name of the second dimension, which matches the
  // order of getCombinedNamingSchemesArr. Otherwise rows are three cells wide. The width is 0 when
  // the second scheme yields no names.
  if (c.Dimensions.size() == 2) return DimensionNames(c.Dimensions[1]).size();
  return 3;
}

}  // namespace

std::vector<std::string> getCombinedNamingSchemesArr(
    const std::vector<legacy::XmlCategorizationDimension>& dimensions) {
  if (dimensions.empty()) return {};
  if (dimensions.size() == 1) return DimensionNames(dimensions[0]);
  // Only the first two dimensions are combined, in row-major order: index i pairs a[i / |b|] with
  // b[i % |b|]. For example, a = {A,B} and b = {1,2,3} give A1, A2, A3, B1, B2, B3.
  const auto a = DimensionNames(dimensions[0]);
  const auto b = DimensionNames(dimensions[1]);
  std::vector<std::string> out;
  out.reserve(a.size() * b.size());
  // If either list is empty, the loop bound is 0, so the result is empty and nothing is divided by
  // zero.
  for (std::size_t i = 0; i < a.size() * b.size(); ++i) out.push_back(a[i / b.size()] + b[i % b.size()]);
  return out;
}

std::vector<std::string> getAbcCategoryNames(const legacy::XmlElementTypeCategorization& categorization) {
  return getCombinedNamingSchemesArr(categorization.Dimensions);
}

legacy::XmlPosition AbcGridCell(const legacy::XmlElementTypeCategorization& categorization, std::size_t i) {
  const std::size_t width = GridWidth(categorization);
  // A zero width yields a default position rather than a division by zero.
  if (width == 0) return {};
  // Example: width 3 and i = 4 give column 1, row 1, which with two dimensions is the cell of the
  // name built from a[1] and b[1].
  return {static_cast<std::int64_t>(i % width), static_cast<std::int64_t>(i / width)};
}

std::vector<legacy::XmlCustomCategory> getCustomCategoriesFromDimensions(
    const legacy::XmlElementTypeCategorization& base, const std::map<std::string, legacy::XmlColor>& colors) {
  std::vector<legacy::XmlCustomCategory> out;
  const auto names = getAbcCategoryNames(base);
  for (std::size_t i = 0; i < names.size(); ++i) {
    legacy::XmlCustomCategory c;
    c.Name = names[i];
    // The color is taken only when the name is an exact key in colors; otherwise the category
    // keeps the default color.
    if (auto it = colors.find(names[i]); it != colors.end()) c.Color = it->second;
    c.Position = AbcGridCell(base, i);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<legacy::XmlElementTypeCategorization> buildPreCategorizations(
    const CreateCombinedCategorizationData& data) {
  std::vector<legacy::XmlElementTypeCategorization> out;
  for (const auto& setup : data.PreCategorizationSetups) {
    legacy::XmlElementTypeCategorization c;
    c.Name = setup.Name;
    // Each pre-categorization copies the base's dimensions and custom categories under the setup's
    // name.
    c.Dimensions = data.BaseCategorization.Dimensions;
    c.CustomCategories = data.BaseCategorization.CustomCategories;
    // Inserting at the front reverses the excludes: excludes X then Y yield Y, X and then the
    // base's categories.
    for (auto exclude : setup.ExcludeCategories) {
      // The position is chosen after the earlier excludes were inserted, so each exclude gets its
      // own cell.
      exclude.Position = getFirstAvailablePos(c);
      exclude.IsExcludeCategory = true;
      c.CustomCategories.insert(c.CustomCategories.begin(), std::move(exclude));
    }
    out.push_back(std::move(c));
  }
  return out;
}

legacy::XmlElementTypeCategorization buildMasterCategorization(
    const CreateCombinedCategorizationData& data, const std::vector<legacy::XmlElementTypeCategorization>& pre) {
  const auto& base = data.BaseCategorization;
  legacy::XmlElementTypeCategorization master;
  // The master takes only the base's name; its dimensions stay empty.
  master.Name = base.Name;
  master.CustomCategories = getCustomCategoriesFromDimensions(base, data.ColorMap);
  // Base custom categories follow the combined names, with only name, color and position copied;
  // their criteria are left behind.
  for (const auto& custom : base.CustomCategories) {
    legacy::XmlCustomCategory c;
    c.Name = custom.Name;
    c.Color = custom.Color;
    c.Position = custom.Position;
    master.CustomCategories.push_back(std::move(c));
  }
  for (auto& category : master.CustomCategories) {
    // Each category gets one criterion per pre-categorization, comparing that one's NewABC column
    // with the category's name. The first criterion uses AND and the rest use OR. Example: P1 and
    // P2 give category A1 the criteria AND {P1, NewABC} = A1 and OR {P2, NewABC} = A1. With no
    // pre-categorizations, there are no criteria.
    for (std::size_t i = 0; i < pre.size(); ++i) {
      legacy::XmlCriterion criterion;
      criterion.LogicOperator = i == 0 ? "AND" : "OR";
      criterion.Column = {pre[i].Name, "NewABC"};
      criterion.CompareType = "Equal";
      criterion.Target = {category.Name};
      category.Criteria.push_back(std::move(criterion));
    }
  }
  return master;
}

std::vector<settings::CategorizationABCColorSetting> buildAbcColorSettings(
    const CreateCombinedCategorizationData& data) {
  const auto names = getAbcCategoryNames(data.BaseCategorization);
  std::vector<settings::CategorizationABCColorSetting> out;
  // Produces one setting per color map entry, in key order. X and Y come from the grid cell of the
  // first combined name exactly equal to the key; a key that matches no name leaves X and Y at
  // their defaults.
  for (const auto& [name, color] : data.ColorMap) {
    settings::CategorizationABCColorSetting s;
    s.Color = color;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        const auto cell = AbcGridCell(data.BaseCategorization, i);
        s.X = cell.X;
        s.Y = cell.Y;
        break;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

using Categorization = legacy::XmlElementTypeCategorization;

bool NamedIn(const std::string& name, const std::vector<Categorization>& list) {
  for (const auto& c : list) {
    if (legacy::EqualFold(c.Name, name)) return true;
  }
  return false;
}

// Replaces the group's entries in the categorization settings: drops every entry of
// master M or of one of the pre-categorizations, then appends one per pre-categorization.
util::Error setPreCategorizationSettings(App& app, const std::string& master, const std::vector<Categorization>& pre,
                                         const std::vector<settings::CategorizationABCColorSetting>& colors) {
  auto stored = GetCategorizationSettings(app);
  if (!stored) return util::WrapErr(stored.error(), "error getting categorization settings");
  std::vector<settings::CategorizationSettings> list;
  for (auto& entry : *stored) {
    // An entry is dropped when its master or its categorization matches, ignoring case, so
    // afterwards each pre-categorization is listed only under this master.
    if (legacy::EqualFold(entry.MasterCategorization, master) || NamedIn(entry.Categorization, pre)) continue;
    list.push_back(std::move(entry));
  }
  for (const auto& c : pre) {
    settings::CategorizationSettings entry;
    entry.Categorization = c.Name;
    // Every entry carries the same color list.
    entry.ABCColors = colors;
    entry.MasterCategorization = master;
    list.push_back(std::move(entry));
  }
  // The whole list is written in one update; if the read failed, nothing is written.
  return UpdateSetting(app, settings::kCategorizationSettingsKey, std::move(list));
}

util::Error renameCombinedCategorizationGroup(App& app, const CreateCombinedCategorizationData& data,
                                              const Categorization& main) {
  const std::string& old_name = main.Name;
  const std::string& name = data.BaseCategorization.Name;
  // A change of letter case alone renames too: the tables and columns follow it.
  if (old_name != name) {
    if (auto renamed = RenameCategorization(app, main, name); !renamed) {
      return util::WrapErr(renamed.error(), "error renaming main categorization (%s) in UpdateCombinedCategorization",
                           old_name);
    }
  }
  for (const auto& setup : data.PreCategorizationSetups) {
    // Setups with no original name, or with one exactly equal to the new name, need no rename.
    if (setup.OriginalName.empty() || setup.OriginalName == setup.Name) continue;
    auto pre = GetCategorizationByName(app, setup.OriginalName);
    // A missing pre-categorization only logs a warning; writePreCategorizations later creates a
    // node under the new name if none matches.
    if (!pre) {
      LogWarnf(app.Ctx().ctx, "pre categorization (%s) not found while renaming in UpdateCombinedCategorization: %v",
               setup.OriginalName, pre.error());
      continue;
    }
    // The first failed rename returns its error, and later setups are not renamed.
    if (auto renamed = RenameCategorization(app, *pre, setup.Name); !renamed) {
      return util::WrapErr(renamed.error(), "error renaming pre categorization (%s) in UpdateCombinedCategorization",
                           setup.OriginalName);
    }
  }
  return {};
}

// Replaces the pre-categorizations that have a node (by name, ignoring case) in place
// and writes the model once; creates the others after it.
util::Error writePreCategorizations(App& app, const std::vector<Categorization>& pre) {
  auto model = GetModel(app);
  if (!model) return util::WrapErr(model.error(), "error getting model in UpdateCombinedCategorization");
  std::vector<Categorization> added;
  for (const auto& c : pre) {
    bool replaced = false;
    // Only the first categorization node whose name matches (ignoring case) is replaced, as a
    // whole.
    for (auto& node : model->Nodes) {
      if (node.NodeType != legacy::kNodeTypeCategorization) continue;
      if (!legacy::EqualFold(node.Element.Categorization.Name, c.Name)) continue;
      node.Element.Categorization = c;
      replaced = true;
      break;
    }
    if (!replaced) added.push_back(c);
  }
  // The model is written even when nothing was replaced; the unmatched pre-categorizations are
  // created only after this write succeeds.
  if (util::Error err = UpdateModel(app, *model, true)) {
    return util::WrapErr(err, "error updating pre categorizations in UpdateCombinedCategorization");
  }
  if (added.empty()) return {};
  if (util::Error err = CreateMultipleCategorizations(app, added)) {
    return util::WrapErr(err, "error creating pre categorizations in UpdateCombinedCategorization");
  }
  return {};
}

// Deletes every recorded pre-categorization that the request neither keeps nor renames.
util::Error deleteRemovedPreCategorizations(App& app, const std::vector<std::string>& recorded,
                                            const CreateCombinedCategorizationData& data,
                                            const std::vector<Categorization>& pre) {
  for (const auto& name : recorded) {
    bool kept = NamedIn(name, pre);
    // A recorded name is kept when a built pre-categorization carries it or a setup gives it as
    // its original name, both ignoring case; the second test covers renamed ones.
    for (const auto& setup : data.PreCategorizationSetups) kept = kept || legacy::EqualFold(setup.OriginalName, name);
    if (kept) continue;
    auto found = GetCategorizationByName(app, name);
    // A name that no longer resolves is skipped without a message.
    if (!found) continue;
    if (util::Error err = DeleteCategorization(app, *found)) {
      return util::WrapErr(err, "error deleting pre categorization (%s) in UpdateCombinedCategorization", name);
    }
  }
  return {};
}

}  // namespace

util::Result<std::vector<std::string>> GetPreCategorizationNames(App& app, const std::string& master) {
  auto stored = GetCategorizationSettings(app);
  if (!stored) {
    return util::Fail(
        util::WrapErr(stored.error(), "error getting categorization settings in GetPreCategorizationNames"));
  }
  std::vector<std::string> out;
  for (const auto& entry : *stored) {
    // Matches the master ignoring case and keeps the stored order; a categorization listed twice
    // appears twice.
    if (legacy::EqualFold(entry.MasterCategorization, master)) out.push_back(entry.Categorization);
  }
  return out;
}

util::Result<legacy::XmlElementTypeCategorization> CreateCombinedCategorization(
    App& app, const CreateCombinedCategorizationData& data) {
  auto pre = buildPreCategorizations(data);
  // The pre-categorizations are created before the master, whose criteria read their NewABC
  // columns.
  if (util::Error err = CreateMultipleCategorizations(app, pre)) {
    return util::Fail(util::WrapErr(err, "error creating pre categorizations in CreateCombinedCategorization"));
  }
  if (util::Error err =
          setPreCategorizationSettings(app, data.BaseCategorization.Name, pre, buildAbcColorSettings(data))) {
    return util::Fail(util::WrapErr(err, "error updating categorization settings in CreateCombinedCategorization"));
  }
  auto master = buildMasterCategorization(data, pre);
  if (util::Error err = CreateMultipleCategorizations(app, {master})) {
    return util::Fail(util::WrapErr(err, "error creating master categorization in CreateCombinedCategorization"));
  }
  auto all = pre;
  all.push_back(master);
  // One recalculation covers the whole group, with the master last in the list.
  if (util::Error err = RecalculateCategorizations(app, all)) {
    return util::Fail(util::WrapErr(err, "error recalculating categorizations in CreateCombinedCategorization"));
  }
  // Only creation shows the master's column; the update path does not.
  ShowMadeColumn(app, master.Name, "CreateCombinedCategorization");
  return master;
}

util::Result<legacy::XmlElementTypeCategorization> UpdateCombinedCategorization(
    App& app, const CreateCombinedCategorizationData& data, const std::string& old_name) {
  // The names are read under the old master name before any rename, because the settings are
  // rewritten only near the end.
  auto recorded = GetPreCategorizationNames(app, old_name);
  if (!recorded) return util::Fail(recorded.error());
  // The master must be there before anything changes.
  auto main = GetCategorizationByName(app, old_name);
  if (!main) {
    return util::Fail(util::WrapErr(
        main.error(), "error getting main categorization (%s) in UpdateCombinedCategorization", old_name));
  }
  // Renaming comes first, so writePreCategorizations finds existing nodes under their new names.
  if (util::Error err = renameCombinedCategorizationGroup(app, data, *main)) return util::Fail(err);
  auto pre = buildPreCategorizations(data);
  if (util::Error err = writePreCategorizations(app, pre)) return util::Fail(err);
  // Deleting follows the writes, so only names the request dropped are removed.
  if (util::Error err = deleteRemovedPreCategorizations(app, *recorded, data, pre)) return util::Fail(err);
  auto master = buildMasterCategorization(data, pre);
  if (auto updated = UpdateCategorization(app, master); !updated) {
    return util::Fail(
        util::WrapErr(updated.error(), "error updating main categorization in UpdateCombinedCategorization"));
  }
  // The settings are rewritten under the new master name, replacing the entries for it and for
  // every pre-categorization.
  if (util::Error err = setPreCategorizationSettings(app, master.Name, pre, buildAbcColorSettings(data))) {
    return util::Fail(util::WrapErr(err, "error updating categorization settings in UpdateCombinedCategorization"));
  }
  auto all = pre;
  all.push_back(master);
  if (util::Error err = RecalculateCategorizations(app, all)) {
    return util::Fail(util::WrapErr(err, "error recalculating categorizations in UpdateCombinedCategorization"));
  }
  return master;
}

}  // namespace app
