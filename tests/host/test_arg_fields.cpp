// The declarative record reader, through the dispatcher as the pages call it: every fault of a
// record argument answers the dispatcher's text with the strict reader's wording, in both the map
// and the sequence form, and optional fields keep their defaults when absent or null.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "velmaris/host/app.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::host {
namespace {

struct Job {
  std::string source;
  uint32_t height = 0;
  std::optional<std::string> label;
  std::vector<std::string> tags;
  double rate = 1.5;
  bool quick = false;
};

Job read_job(const Json& v) {
  Job j;
  read_record(v, {"Job", true},
              {{"source", j.source},
               {"height", j.height},
               {"label", j.label},
               {"tags", j.tags, Presence::OptionalInMap},
               {"rate", j.rate, Presence::Optional},
               {"quick", j.quick, Presence::Optional}});
  return j;
}

Json job_json(const Job& j) {
  return Json{{"source", j.source}, {"height", j.height},  {"label", j.label ? Json(*j.label) : Json(nullptr)},
              {"tags", j.tags},     {"rate", j.rate},      {"quick", j.quick}};
}

// The answer to `read_job {"job": <text>}` sent as the pages send it.
Answer call(AppContext& app, const std::string& args_text) {
  std::promise<Answer> p;
  dispatch_text(app, "read_job", args_text, CallOrigin{"main", true}, [&p](Answer a) { p.set_value(std::move(a)); });
  return p.get_future().get();
}

TEST(ArgFields, RecordsAnswerTheDispatchersTexts) {
  AppContext app(1, 1);
  app.commands().add_sync("read_job", [](Invocation& inv) -> Json { return job_json(inv.read("job", read_job)); });
  const std::string bad = "invalid args `job` for command `read_job`: ";
  struct Case {
    const char* args;
    bool ok;
    std::string answer;  // the error text, or the compact record read
  };
  const Case cases[] = {
      // Map form: optional fields absent or null keep their defaults; unknown keys are ignored.
      {R"({"job":{"source":"a.mp4","height":720,"tags":[]}})", true,
       R"({"source":"a.mp4","height":720,"label":null,"tags":[],"rate":1.5,"quick":false})"},
      {R"({"job":{"source":"a.mp4","height":0,"label":null,"tags":null,"rate":null,"quick":null,"x":1}})", true,
       R"({"source":"a.mp4","height":0,"label":null,"tags":[],"rate":1.5,"quick":false})"},
      {R"({"job":{"source":"a.mp4","height":4294967295,"label":"l","tags":["t"],"rate":2,"quick":true}})", true,
       R"({"source":"a.mp4","height":4294967295,"label":"l","tags":["t"],"rate":2.0,"quick":true})"},
      // Missing keys: the command's own, then a field of the record.
      {R"({})", false, "command read_job missing required key job"},
      {R"({"job":{"height":720}})", false, bad + "missing field `source`"},
      {R"({"job":{"source":null,"height":720}})", false, bad + "invalid type: null, expected a string"},
      // Wrong types, the first faulty field in the listed order.
      {R"({"job":"a.mp4"})", false, bad + "invalid type: string \"a.mp4\", expected struct Job"},
      {R"({"job":{"source":1,"height":"x"}})", false, bad + "invalid type: integer `1`, expected a string"},
      {R"({"job":{"source":"a","height":1.5}})", false, bad + "invalid type: floating point `1.5`, expected u32"},
      {R"({"job":{"source":"a","height":1,"label":false}})", false, bad + "invalid type: boolean `false`, expected a string"},
      {R"({"job":{"source":"a","height":1,"tags":"t"}})", false, bad + "invalid type: string \"t\", expected a sequence"},
      {R"({"job":{"source":"a","height":1,"tags":["t",2]}})", false, bad + "invalid type: integer `2`, expected a string"},
      {R"({"job":{"source":"a","height":1,"tags":[],"rate":"fast"}})", false,
       bad + "invalid type: string \"fast\", expected f64"},
      {R"({"job":{"source":"a","height":1,"tags":[],"quick":1}})", false, bad + "invalid type: integer `1`, expected a boolean"},
      // u32 out of range.
      {R"({"job":{"source":"a","height":4294967296}})", false, bad + "invalid value: integer `4294967296`, expected u32"},
      {R"({"job":{"source":"a","height":-1}})", false, bad + "invalid value: integer `-1`, expected u32"},
      // Duplicate keys never reach the reader: the strict reader refuses the text.
      {R"({"job":{"source":"a","source":"b","height":1}})", false,
       "invalid args for command `read_job`: duplicate key `source` at line 1 column 29"},
      // Sequence form: the fields in order; optional ones may be left off the end only.
      {R"({"job":["a.mp4",720,null,["t"]]})", true,
       R"({"source":"a.mp4","height":720,"label":null,"tags":["t"],"rate":1.5,"quick":false})"},
      {R"({"job":["a.mp4",720,"l",[],3,true]})", true,
       R"({"source":"a.mp4","height":720,"label":"l","tags":[],"rate":3.0,"quick":true})"},
      {R"({"job":["a.mp4",720]})", true,
       R"({"source":"a.mp4","height":720,"label":null,"tags":[],"rate":1.5,"quick":false})"},
      {R"({"job":["a.mp4"]})", false, bad + "invalid length 1, expected struct Job with 6 elements"},
      {R"({"job":["a.mp4",720,null,[],1,true,7]})", false, bad + "invalid length 7, expected struct Job with 6 elements"},
      {R"({"job":["a.mp4",720,null,null]})", false, bad + "invalid type: null, expected a sequence"},
      {R"({"job":["a.mp4",720,null,[],null]})", false, bad + "invalid type: null, expected f64"},
  };
  for (const auto& c : cases) {
    const Answer a = call(app, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args;
    EXPECT_EQ(a.ok ? to_compact(a.value) : a.value.get<std::string>(), c.answer) << c.args;
  }
}

TEST(ArgFields, OptionalKeysOfTheCommandAndMapOnlyRecords) {
  AppContext app(1, 1);
  app.commands().add_sync("read_job", [](Invocation& inv) -> Json {
    auto job = inv.opt_read("job", [](const Json& v) {
      Job j;
      read_record(v, {"Job", false}, {{"source", j.source}, {"height", j.height}});
      return j;
    });
    return job ? Json(job->source) : Json(nullptr);
  });
  const std::string bad = "invalid args `job` for command `read_job`: ";
  EXPECT_EQ(call(app, R"({})").value, nullptr);
  EXPECT_EQ(call(app, R"({"job":null})").value, nullptr);
  EXPECT_EQ(call(app, R"({"job":{"source":"s","height":2}})").value, "s");
  EXPECT_EQ(call(app, R"({"job":["s",2]})").value, bad + "invalid type: sequence, expected struct Job");
}

TEST(ArgFields, AKeyListedTwiceIsAProgrammingError) {
  std::string a, b;
  EXPECT_THROW(read_record(Json::object(), {"Pair", false}, {{"key", a}, {"key", b}}), std::logic_error);
}

TEST(ArgFields, U32AndTextListReaders) {
  EXPECT_EQ(read_u32(Json(0)), 0u);
  EXPECT_EQ(read_u32(Json(4294967295ull)), 4294967295u);
  EXPECT_EQ(read_u32(Json(int64_t{7})), 7u);  // a signed value built in code, not only parsed ones
  EXPECT_EQ(read_string_list(Json::array({"a", "b"})), (std::vector<std::string>{"a", "b"}));
  auto fault = [](auto f) {
    try {
      f();
    } catch (const JsonError& e) {
      return std::string(e.what());
    }
    return std::string("no fault");
  };
  EXPECT_EQ(fault([] { read_u32(Json(nullptr)); }), "invalid type: null, expected u32");
  EXPECT_EQ(fault([] { read_u32(Json(int64_t{-5})); }), "invalid value: integer `-5`, expected u32");
  EXPECT_EQ(fault([] { read_string_list(Json::object()); }), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace vm::host
