// The shell's smaller parts: envelope splitting, managed states, the runtime, the asset table and the opener.

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "envelope.hpp"
#include "reply_state.hpp"
#include "shell_fixture_assets.hpp"
#include "server/token.hpp"
#include "tovix/shell/plugin.hpp"
#include "tovix/shell/runtime.hpp"
#include "tovix/shell/shell.hpp"
#include "tovix/shell/state_registry.hpp"

namespace tovix::shell {
namespace {

TEST(ShellEnvelope, SplitsTopLevelMembersKeepingValueText) {
  // The "}" key and the "]" string inside args would end the value early in a splitter that
  // counted brackets without regard to strings.
  auto members = split_object(R"( { "id" : 7, "cmd":"a\"b", "args" : {"z": [1, {"}": "]"}], "a":"x,y"} } )");
  ASSERT_TRUE(members) << members.error().message;
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ(member(*members, "id"), "7");
  EXPECT_EQ(member(*members, "cmd"), R"("a\"b")");
  EXPECT_EQ(member(*members, "args"), R"({"z": [1, {"}": "]"}], "a":"x,y"})");
  // An absent member reads as empty text, which no present member can have, since an empty value
  // is refused below.
  EXPECT_EQ(member(*members, "absent"), "");
  EXPECT_TRUE(split_object("{}").value().empty());
  EXPECT_EQ(member(split_object(R"({"\u0069d":1})").value(), "id"), "1");

  for (const char* bad : {"", "[]", "1", "{", R"({"a":})", R"({"a":1,})", R"({"a":1}x)", R"({"a":[1}})", R"({"a":tru})",
                          R"({"a":1,"a":2})", R"({a:1})", R"({"a" 1})", R"({"a":"x})", R"({"a":01})"})
    EXPECT_FALSE(split_object(bad)) << bad;
  // nlohmann would stop reading at the NUL and take what came before it.
  using namespace std::string_view_literals;
  // The sv literals carry their length, so the NUL is part of the input. As a plain C string the
  // last case would shrink to a valid object and the check would fail.
  for (std::string_view bad : {"{\"a\":1\0}"sv, "{\"a\":1\0,\"b\":2}"sv, "{\"a\":1}\0"sv})
    EXPECT_FALSE(split_object(bad)) << bad;
}

TEST(ShellEnvelope, RefusesManyMembersAndNotesHowDeepEachValueNests) {
  std::string members = "{";
  // The closing brace is left off so that the same prefix serves for an object exactly at the
  // limit and for one member more.
  for (std::size_t i = 0; i < max_members; ++i) members += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  EXPECT_TRUE(split_object(members + "}"));
  EXPECT_EQ(split_object(members + R"(,"one more":0})").error().message, "more than 16 members");

  auto split = split_object(R"({"a":1,"b":"[{","c":[[],{"d":[[1]]}],"e":{}})");
  ASSERT_TRUE(split) << split.error().message;
  std::vector<std::size_t> depths;
  for (const auto& m : *split) depths.push_back(m.depth);
  // A scalar has depth 0, and brackets inside a string do not count, so "b" is 0 too. In "c" the
  // deepest path is array, object, array, array, which makes 4; the empty object "e" still counts
  // as 1.
  EXPECT_EQ(depths, (std::vector<std::size_t>{0, 0, 4, 1}));
}

TEST(ShellEnvelope, ParsesOnlyTheMemberTheCallerReads) {
  // The second argument names the one member to be parsed; the others come back as text only.
  auto split = split_object(R"({"id":1,"args": {"b":1,"b":[2]} ,"payload":[3]})", "args");
  ASSERT_TRUE(split) << split.error().message;
  ASSERT_EQ(split->size(), 3u);
  EXPECT_FALSE((*split)[0].parsed);
  EXPECT_FALSE((*split)[2].parsed);
  ASSERT_TRUE((*split)[1].parsed);
  const json::Value& args = *(*split)[1].parsed;
  EXPECT_EQ(args.members().size(), 2u);      // duplicates kept, in order
  // In {"b":1,"b":[2]} the first value of b is at offset 5 and the second at 11, so find returns
  // the last duplicate.
  EXPECT_EQ(args.find("b")->offset(), 11u);  // counted in the member's own text
  // The value's text ends where the parsed value ends: the space after it in the input is not part
  // of it.
  EXPECT_EQ(args.end_offset(), (*split)[1].value.size());

  // Deeper than the reader goes: only checked, for the caller to refuse.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // 200 nested arrays still split without an error. The caller has to look at `depth` and at the
  // empty `parsed` to notice them.
  auto unparsed = split_object(R"({"args":)" + deep + "}", "args");
  ASSERT_TRUE(unparsed) << unparsed.error().message;
  EXPECT_FALSE(unparsed->front().parsed);
  EXPECT_EQ(unparsed->front().depth, 200u);
  for (const char* bad : {R"({"args":[1,]})", R"({"args":{"a":01}})", R"({"args":{"a"}})"})
    EXPECT_EQ(split_object(bad, "args").error().message, "invalid value of args") << bad;
}

TEST(ShellEnvelope, NamesAndLabels) {
  EXPECT_TRUE(valid_event_name("tovix://mapping-native-motion"));
  EXPECT_FALSE(valid_event_name(""));
  EXPECT_FALSE(valid_event_name("a b"));
  EXPECT_FALSE(valid_event_name(std::string(129, 'a')));
  EXPECT_TRUE(valid_label("native-probe"));
  EXPECT_FALSE(valid_label("main?x"));
  // With false the payload goes under "error", and its text is inserted unchanged, as the order of
  // b before a shows.
  EXPECT_EQ(reply_message(3, false, R"({"b":1,"a":2})"), R"({"id":3,"ok":false,"error":{"b":1,"a":2}})");
}

// This and Other are two unrelated types, so that the tests can tell a lookup by type from one
// that returns whatever is registered.
struct Counter {
  int value = 0;
};
struct Other {};

TEST(ShellToken, SixtyFourLowercaseHexDigitsNewEachTimeAndInThePageAddressFragment) {
  auto first = draw_token();
  auto second = draw_token();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  EXPECT_NE(*first, *second);
  WindowSettings settings;
  settings.label = "main";
  settings.page = "/index.html";
  // The token follows the '#', and browsers do not send a fragment to the server with the request.
  EXPECT_EQ(page_url(8080, settings, *first), "http://127.0.0.1:8080/index.html?label=main#token=" + *first);
}

TEST(ShellStates, OneStatePerTypeFoundByType) {
  StateRegistry states;
  EXPECT_EQ(states.get<Counter>(), nullptr);
  ASSERT_TRUE(states.manage(Counter{1}));
  // The refused second state must not replace the first, so the value read below is still 1.
  auto again = states.manage(Counter{2});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state_already_managed");
  ASSERT_NE(states.get<Counter>(), nullptr);
  EXPECT_EQ(states.get<Counter>()->value, 1);
  EXPECT_EQ(states.get<Other>(), nullptr);
  // A shared pointer is registered under the type it points to, and the same object comes back,
  // not a copy.
  auto shared = std::make_shared<Other>();
  ASSERT_TRUE(states.manage(shared));
  EXPECT_EQ(states.get_shared<Other>(), shared);
}

TEST(ShellStates, StatesRegisteredBeforeTheShellIsBuiltAreItsOwn) {
  // Declared first and so destroyed last: the stream is still there when the shell made with this
  // host goes away.
  std::ostringstream host_output;
  ShellOptions options;
  options.host = make_none_host(host_output);
  options.states = std::make_unique<StateRegistry>();
  ASSERT_TRUE(options.states->manage(Counter{7}));
  // The options, and the registry inside them, are moved away here, so the states are looked up
  // through the shell from now on.
  auto shell = Shell::create(AppContext{}, std::move(options));
  ASSERT_TRUE(shell) << shell.error().message;
  ASSERT_NE((*shell)->state<Counter>(), nullptr);
  EXPECT_EQ((*shell)->state<Counter>()->value, 7);
  ASSERT_TRUE((*shell)->manage(Other{}));  // and later ones join them
  EXPECT_NE((*shell)->state<Other>(), nullptr);
}

TEST(ShellRuntime, BlockingWorkContinuesOnTheTaskPool) {
  auto started = Runtime::start(2, 2);
  ASSERT_TRUE(started);
  Runtime& runtime = **started;
  std::promise<std::pair<int, bool>> done;
  runtime.spawn([&] {
    // The first function's result, 41, is passed to the second, which adds 1 and notes whether it
    // runs on a task pool thread.
    runtime.blocking([] { return 41; },
                     [&](int value) {
                       bool on_task_pool = runtime.task_pool().get_executor().running_in_this_thread();
                       done.set_value({value + 1, on_task_pool});
                     });
  });
  // Waiting here also keeps `done`, which the lambdas hold by reference, alive until the
  // continuation has set it.
  auto [value, on_task_pool] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(on_task_pool);

  std::promise<int> waited;
  // This form returns a future. The task occupies its own thread while it waits, so the work has
  // to run on another.
  runtime.spawn([&] { waited.set_value(runtime.blocking([] { return 7; }).get()); });
  EXPECT_EQ(waited.get_future().get(), 7);
  // The exception does not leave the worker; it is kept in the future and thrown again by get().
  auto thrown = runtime.blocking([]() -> int { throw std::runtime_error("slow part failed"); });
  EXPECT_THROW(thrown.get(), std::runtime_error);
}

// Binary mode avoids newline conversion, so the comparison is byte for byte. A file that cannot be
// opened reads as empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ShellAssets, GeneratedTableHoldsEveryFileCompressed) {
  const AssetTable& table = tovix::shell_fixture::assets();
  std::filesystem::path page = TOVIX_SHELL_FIXTURE_PAGE;
  for (const char* name : {"index.html", "fixture.js"}) {
    const Asset* asset = table.find(std::string("/") + name);
    ASSERT_NE(asset, nullptr) << name;
    auto body = decompress(*asset);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, read_file(page / name));
    EXPECT_LT(asset->compressed.size(), body->size());
  }
  ASSERT_NE(table.find("/bridge.js"), nullptr);
  EXPECT_EQ(table.find("/bridge.js")->mime, "text/javascript; charset=utf-8");
  // Table keys begin with a slash, so the bare name is not found.
  EXPECT_EQ(table.find("index.html"), nullptr);
  EXPECT_EQ(table.find("/missing"), nullptr);

  // A copy with a stated size one greater than the real one: decompress has to compare the two and
  // report an error instead of returning the shorter body.
  Asset corrupt = *table.find("/index.html");
  corrupt.size += 1;
  EXPECT_EQ(decompress(corrupt).error().code, "asset_corrupt");
  // The extension is matched without regard to case.
  EXPECT_EQ(mime_type_for("icon.PNG"), "image/png");
  EXPECT_EQ(mime_type_for("no-extension"), "application/octet-stream");
}

TEST(ShellOpener, OpensOnlyAllowedTargets) {
  std::vector<std::string> opened;
  // Stands in for the real opener by recording each target, so the test can also see which calls
  // never got that far.
  Plugin opener = make_opener_plugin([&](const std::string& target) -> Result<void> {
    opened.push_back(target);
    return {};
  });
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string answer;  // "null" or the rejection text
  };
  const std::vector<Case> cases{
      {"open_url", {{"url", "https://example.com/x?a=1&b=2"}}, "null"},
      {"open_url", {{"url", "mailto:someone@example.com"}}, "null"},
      {"open_url", {{"url", "file:///etc/passwd"}}, "opener_url_not_allowed"},
      {"open_url", {{"url", "javascript:alert(1)"}}, "opener_url_not_allowed"},
      {"open_url", {{"url", "--help"}}, "opener_url_not_allowed"},
      {"open_url", {{"url", 5}}, "opener_url_not_allowed"},
      {"open_path", {{"path", "/home/user/logs"}}, "null"},
      {"open_path", {{"path", "-x"}}, "opener_path_not_allowed"},
      {"reveal_item_in_dir", {{"path", "/home/user/logs/a.log"}}, "null"},
  };
  for (const auto& c : cases) {
    std::string answer;
    Invocation call;
    call.args = json::Value::from_nlohmann(c.args).value();
    // A resolved reply is compared as raw JSON text, while a rejection arrives as a JSON string
    // and is parsed to get the text without its quotes.
    call.reply = Reply(std::make_shared<Reply::State>(c.command, [&](bool ok, const std::string& json) {
      answer = ok ? json : nlohmann::json::parse(json).get<std::string>();
    }));
    EXPECT_TRUE(opener.handle(c.command, std::move(call)));
    EXPECT_EQ(answer, c.answer) << c.command << " " << c.args.dump();
  }
  // Only the four accepted cases left a trace. The two equal entries at the end have different
  // origins: the first is the path given to open_path, the second the folder of a.log.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/x?a=1&b=2", "mailto:someone@example.com",
                                              "/home/user/logs", "/home/user/logs"}));
  // An unknown command is left unhandled, so that false tells the caller the plugin did not take
  // it.
  Invocation unknown;
  EXPECT_FALSE(opener.handle("open_everything", std::move(unknown)));
}

}  // namespace
}  // namespace tovix::shell
