/*
 * Pins down by example how the setup's plain records validate, compare, compute and convert to and
 * from JSON. Location.VerifySource parses a type-specific JSON source and returns validity
 * together with a typed record, and SetLocationImplementation writes such a record back as compact
 * JSON. Equality is checked at several depths, HourMinute gives the wait until a clock time, and
 * FromJson reports the field that fails in a fixed message form.
 */
#include "setup/records.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace setup {
namespace {

using namespace std::chrono_literals;

// The type string matches case-sensitively while JSON keys match in any case: ftp-like sources
// need a non-empty string among server, username and password, http needs a URL, an upper-case
// method and non-empty header values, bucket needs a non-zero integer organization id, output
// accepts any text, and FTP and https are not accepted types.
TEST(LocationSource, ValidationByType) {
  struct Case {
    const char* type;
    const char* source;
    bool valid;
  };
  const Case cases[] = {
      {"ftp", R"({"password":"p"})", true},
      {"ftp", R"({"username":"u"})", true},
      {"ftp", R"({"server":"","username":"","password":""})", false},
      {"ftp", R"("not an object")", false},
      {"ftp", R"({"server":5})", false},
      {"ftps", R"({"SERVER":"h"})", true},  // keys match without regard to case
      {"sftp", R"({"server":"h","extra":1})", true},
      {"http", R"({"url":"http://x/","method":"GET"})", true},
      {"http", R"({"url":"http://x/","method":"get"})", false},
      {"http", R"({"url":"http://x/","method":"POST","headers":{"A":""}})", false},
      {"http", R"({"url":"","method":"PUT"})", false},
      {"bucket", R"({"organization_id":0,"bucket":"b"})", false},
      {"bucket", R"({"organization_id":7,"bucket":"b"})", true},
      {"bucket", R"({"organization_id":"7","bucket":"b"})", false},
      {"output", "garbage", true},
      {"FTP", R"({"server":"h"})", false},
      {"https", R"({"url":"http://x/","method":"GET"})", false},
  };
  for (const Case& c : cases) {
    Location l{"n", c.type, c.source};
    // Only the validity flag is checked here; the second member carries the decoded record.
    EXPECT_EQ(l.VerifySource().first, c.valid) << c.type << " " << c.source;
  }
}

TEST(LocationSource, DecodedRecordAndReplacement) {
  Location l{"n", "http", R"({"url":"http://h/","method":"POST","headers":{"X":"1"},"payload":"aGk="})"};
  auto [ok, impl] = l.VerifySource();
  ASSERT_TRUE(ok);
  const auto& http = std::get<HTTPLocation>(impl);
  EXPECT_EQ(http.Payload, "hi");
  EXPECT_EQ(http.Headers.at("X"), "1");

  Location f{"f", "ftp", "{}"};
  FTPLocation rec;
  rec.Server = "s";
  rec.Password = "p<w>";
  ASSERT_FALSE(f.SetLocationImplementation(rec));
  EXPECT_EQ(f.Type, "ftp");
  EXPECT_EQ(f.Source, R"({"server":"s","username":"","password":"p\u003cw\u003e"})");
  EXPECT_TRUE(f.VerifySource().first);
}

// Equals is one-way: each location of the receiver needs a match in the argument, so the empty
// setup equals a and b may hold extra locations. Sources compare without white space but keep key
// order. EqualsFull also compares Info, ignoring LatestKey but not the order of ICE.
TEST(SetupEquality, LocationsOneWayAndInfo) {
  ::setup::Setup empty;
  ::setup::Setup a;
  a.Locations = {{"src", "ftp", R"({"server": "h"})"}};
  ::setup::Setup b;
  b.Locations = {{"src", "ftp", R"({"server":"h"})"}, {"other", "output", "null"}};
  EXPECT_FALSE(empty.Verify());
  EXPECT_TRUE(empty.Equals(a));
  EXPECT_TRUE(a.Equals(b));   // white space in sources does not matter
  EXPECT_FALSE(b.Equals(a));  // one way
  ::setup::Setup c;
  c.Locations = {{"src", "ftp", R"({"username":"","server":"h"})"}};
  ::setup::Setup d;
  d.Locations = {{"src", "ftp", R"({"server":"h","username":""})"}};
  EXPECT_FALSE(c.Equals(d));  // key order matters

  a.Info.LatestKey = "k1";
  ::setup::Setup a2 = a;
  a2.Info.LatestKey = "k2";
  EXPECT_TRUE(a.EqualsFull(a2));
  a2.Info.ICE = {"y", "x"};
  a.Info.ICE = {"x", "y"};
  EXPECT_FALSE(a.EqualsFull(a2));
}

// Column equality skips the free description text but compares parsing options such as the
// thousand separator.
TEST(SetupEquality, ColumnsIgnoreDescriptions) {
  Column a{"c", "decimal", {",", ".", ""}, "one"};
  Column b{"c", "decimal", {",", ".", ""}, "two"};
  EXPECT_TRUE(a.Equals(b));
  b.Options.ThousandSeparator = "";
  EXPECT_FALSE(a.Equals(b));
}

// TimeBetweenAt gives the wait from one clock time to the next occurrence of another, wrapping
// past midnight, minus the part of the current minute already gone: 23:45 to 00:15 is 30 minutes,
// or 29 min 40 s when 20 seconds into the minute, and equal times give zero rather than a full
// day.
TEST(HourMinute, Arithmetic) {
  // A moment exactly on a minute, so that nothing of the current minute is taken off.
  const auto on_minute = std::chrono::system_clock::time_point(std::chrono::minutes(29000000));
  struct Case {
    HourMinute from, to;
    std::chrono::nanoseconds want;
  };
  const Case cases[] = {
      {{23, 45}, {0, 15}, 30min},
      {{0, 15}, {23, 45}, 23h + 30min},
      {{10, 30}, {10, 15}, 23h + 45min},
      {{7, 5}, {7, 5}, 0min},
  };
  for (const Case& c : cases) {
    auto got = c.from.TimeBetweenAt(c.to, on_minute);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << c.from.String() << " -> " << c.to.String();
  }
  auto later = HourMinute{23, 45}.TimeBetweenAt({0, 15}, on_minute + 20s);
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, 30min - 20s);
  // String pads hours and minutes to two digits; Before is strict, so a time is not before itself.
  EXPECT_EQ((HourMinute{7, 5}).String(), "07:05");
  EXPECT_FALSE((HourMinute{7, 5}).Before({7, 5}));
  EXPECT_TRUE((HourMinute{7, 5}).Before({7, 6}));
  EXPECT_TRUE((HourMinute{6, 59}).Before({7, 0}));
}

// GetFile returns the first entry with a matching name, so a later duplicate is shadowed, and its
// error names the file that was asked for.
TEST(SetupFiles, FirstMatchAndMissing) {
  ::setup::Setup s;
  s.Files = {{"q.sql", "first", 1}, {"q.sql", "second", 2}};
  auto f = s.GetFile("q.sql");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, "first");
  auto missing = s.GetFile("none.sql");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "file not found in setup: none.sql");
  // HandleData returns no error here and leaves Info.CreationTime set beyond a fixed threshold.
  ASSERT_FALSE(s.HandleData());
  EXPECT_GT(s.Info.CreationTime, 1700000000);
}

// Json leaves out empty keys such as a column's description or an upload's empty option but keeps
// force_export even when false; FromJson returns an error value that is empty on success, and a
// table given as a number fails.
TEST(SetupJson, OmittedKeysAndRoundTrip) {
  Transformation t;
  t.File = "out";
  t.QueryFile = "q.sql";
  t.Description.FieldSeparator = ";";
  t.Description.Columns = {{"a", "text", {}, ""}};
  EXPECT_EQ(util::MarshalJson(Json(t)),
            R"({"file":"out","query_file":"q.sql","file_description":{"field_separator":";",)"
            R"("default_parsing_options":{},"columns":[{"name":"a","type":"text","parsing_options":{}}]},)"
            R"("force_export":false})");
  Upload u{"f", "loc", ""};
  EXPECT_EQ(util::MarshalJson(Json(u)), R"({"file":"f","location":"loc"})");

  Transformation back;
  ASSERT_FALSE(FromJson(Json(t), back));
  EXPECT_TRUE(EqualsViaJSON(t, back));
  Input wrong;
  EXPECT_TRUE(FromJson(Json::parse(R"({"table":5})"), wrong));
}

// Keys match regardless of case, nested descriptions and data sources decode into their records, a
// location's source is stored as the compact JSON text of whatever value it holds, null becoming
// the text null, and a null output gives an empty string.
TEST(SetupJson, DecodingRulesOfEveryFieldKind) {
  Executable e;
  ASSERT_FALSE(FromJson(Json::parse(R"({"FILE":"x","Data_Sources":[{"alias":"a","table":"t"}],"language":null,)"
                                    R"("file_description":{"columns":[{"name":"c","parsing_options":{"date_format":"d"}}]}})"),
                        e));
  EXPECT_EQ(e.File, "x");
  ASSERT_EQ(e.DataSources.size(), 1u);
  EXPECT_EQ(e.DataSources[0].Table, "t");
  EXPECT_EQ(e.Description.Columns.at(0).Options.DateFormat, "d");

  Location raw;
  ASSERT_FALSE(FromJson(Json::parse(R"({"name":"n","source":{"b": [1, 2]}})"), raw));
  EXPECT_EQ(raw.Source, R"({"b":[1,2]})");
  ASSERT_FALSE(FromJson(Json::parse(R"({"source":null})"), raw));
  EXPECT_EQ(raw.Source, "null");
  CalculationOutput out;
  ASSERT_FALSE(FromJson(Json::parse(R"({"output":null})"), out));
  EXPECT_EQ(out.Output, "");

  struct Bad {
    const char* json;
    const char* message;
  };
  // Integers must be whole and fit in int64, list items must all be strings, a non-object document
  // is refused, and each message names the field and the target type.
  const Bad bad[] = {
      {R"({"creation_time":18446744073709551615})", "json: cannot unmarshal value of field creation_time into int64"},
      {R"({"creation_time":1.5})", "json: cannot unmarshal value of field creation_time into int64"},
      {R"({"ice":["a",1]})", "json: cannot unmarshal value of field ice into string"},
      {R"({"company_name":true})", "json: cannot unmarshal value of field company_name into string"},
      {R"([])", "json: cannot unmarshal non-object value"},
  };
  for (const Bad& b : bad) {
    Info info;
    util::Error err = FromJson(Json::parse(b.json), info);
    EXPECT_EQ(err.Message(), b.message) << b.json;
  }
  HTTPLocation http;
  // A payload must be valid base64, and header values must be strings.
  EXPECT_EQ(FromJson(Json::parse(R"({"payload":"***"})"), http).Message(), "illegal base64 data in field payload");
  EXPECT_EQ(FromJson(Json::parse(R"({"headers":{"a":1}})"), http).Message(),
            "json: cannot unmarshal value of field headers into string");
}

}  // namespace
}  // namespace setup
