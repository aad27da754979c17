// The strategy commands on the process-wide session, with stand-in
// strategies put into the checker's map of a loaded model
// (tests/models/server/loading.xml): the lists, the printed text, and which
// slot each choice changes.
#include "server/strategy_commands.h"

#include "base/exceptions.h"
#include "engine/model_checker.h"
#include "engine/strategy_interface.h"
#include "server/engine_checker.h"
#include "server/protocol_errors.h"
#include "server/session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A strategy whose zone stability is fixed, or refused as the shields do.
class StandInStrategy : public StrategyInterface {
public:
    // "refused" makes is_zone_stable throw, so the listing can be tested against a strategy that
    // cannot answer the question.
    enum class Stability { stable, unstable, refused };
    StandInStrategy(Stability stability, std::string text) : stability(stability), text(std::move(text)) {}

    // Neither this nor strat_allows restricts anything: the tests below check which strategy is
    // chosen, not how it steers a run.
    void constrain_delay(SymbolicState&) override {}
    bool strat_allows(SymbolicState&, EdgeVector) override { return true; }
    bool is_zone_stable() const override
    {
        if (stability == Stability::refused)
            throw Bug("Enforcement strategy does not support this operation. (is_zone_stable)");
        return stability == Stability::stable;
    }
    void print(std::ostream& os) override
    {
        // An empty text stands for a strategy that cannot print. It throws before touching the
        // stream, so no partial output is left.
        if (text.empty())
            throw Bug("Printing is not supported");
        os << text;
    }

private:
    Stability stability;
    std::string text;
};

using Stability = StandInStrategy::Stability;

std::string model_text()
{
    std::ifstream in(std::filesystem::path(KAVREL_TEST_MODELS) / "server" / "loading.xml");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The session with loading.xml loaded and, in its checker's map, "B"
// (zone-stable, printing quotes and control characters), "a" (not
// zone-stable), "ab" (refusing is_zone_stable and print) and "n" (an entry
// without a strategy). The session is left without model, document or strategies.
class StrategyCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model comes first because the map filled below belongs to the checker of the loaded
        // model. A failed load ends SetUp here, before that map is asked for.
        ASSERT_TRUE(session().load_xml_system(model_text()).errors.empty());
        named()["B"] = B;
        named()["a"] = a;
        named()["ab"] = ab;
        named()["n"] = nullptr;
        add_strategy_commands(table);
    }
    // The session is shared by the whole process, so whatever stays in it would reach the next
    // test. The two chosen strategies are reset separately, because releasing the model does not
    // clear them.
    void TearDown() override
    {
        session().release_model();
        session().document.reset();
        session().model_text.clear();
        session().strategy.reset();
        session().zone_strategy.reset();
    }

    // Returns the checker's own map by reference, so a test that changes it changes what the
    // commands find.
    static std::map<std::string, std::shared_ptr<StrategyInterface>>& named()
    {
        return engine_model_checker(session().get_model_checker()).getStrategies();
    }

    // The reply of one command whose args is the string arg.
    std::string run(const std::string& name, const std::string& arg = "")
    {
        // The text starts in the middle of a request, at the comma after the command name, since
        // the name is already known when a command runs. For the name B it is ,"args":"B"} and
        // dump adds the quotes and any escapes.
        std::istringstream in(R"(,"args":)" + nlohmann::json(arg).dump() + "}");
        std::ostringstream out;
        message_reader reader(std::in_place_type<json_reader>, in, false);
        message_writer writer(out);
        table.at(name)(reader, writer);
        return out.str();
    }

    // Quotes, a line feed, a tab and a control character must be escaped in the reply and come
    // back unchanged when it is parsed.
    const std::string printed = "{\"k\":\"v\"}\n\ttab\x01";
    // Members are initialised in the order they are declared, so printed has to stay above B,
    // which copies it.
    const std::shared_ptr<StrategyInterface> B = std::make_shared<StandInStrategy>(Stability::stable, printed);
    const std::shared_ptr<StrategyInterface> a = std::make_shared<StandInStrategy>(Stability::unstable, "a");
    const std::shared_ptr<StrategyInterface> ab = std::make_shared<StandInStrategy>(Stability::refused, "");
    command_table table;
};

} // namespace

TEST_F(StrategyCommands, ListsInByteOrderAndOnlyTheZoneStable)
{
    // Capital letters sort before small ones in byte order, so B precedes a. The entry n is listed
    // even though it holds no strategy.
    EXPECT_EQ(session().strategy_names(), (std::vector<std::string>{"B", "a", "ab", "n"}));
    EXPECT_EQ(run("getStrategies"), "{\"res\":\"ok\",\"info\":[\"B\",\"a\",\"ab\",\"n\"]}\n");
    // The empty name leads the list, meaning no strategy. Of the four entries a is unstable, ab
    // throws when asked and n is null; none of these may end the request or appear in the list.
    EXPECT_EQ(run("getZoneStableStrategies"), "{\"res\":\"ok\",\"info\":[\"\",\"B\"]}\n");
}

TEST_F(StrategyCommands, PrintsAStrategyByItsExactName)
{
    const std::string reply = run("getStrategyJson", "B");
    EXPECT_EQ(reply.back(), '\n');
    const nlohmann::json answer = nlohmann::json::parse(reply);
    EXPECT_EQ(answer["res"], "ok");
    EXPECT_EQ(answer["info"], printed);
    // The name n is in the map but holds null, and it gets the same answer as a name that is not
    // there.
    for (const char* name : {"b", "B ", "", "n", "abc"})
        EXPECT_EQ(run("getStrategyJson", name), "{\"res\":\"err\",\"info\":\"No such strategy\"}\n") << name;
    // A strategy that cannot print itself fails the request before anything is written.
    std::istringstream in(R"(,"args":"ab"})");
    // The stream is kept outside run here because it has to be looked at after the exception.
    std::ostringstream out;
    message_reader reader(std::in_place_type<json_reader>, in, false);
    message_writer writer(out);
    EXPECT_THROW(table.at("getStrategyJson")(reader, writer), Bug);
    EXPECT_EQ(out.str(), "");
}

TEST_F(StrategyCommands, EachChoiceChangesOnlyItsOwnSlot)
{
    struct Step {
        const char* command;
        const char* name;
        std::shared_ptr<StrategyInterface> strategy, zone_strategy; // afterwards
    };
    // The steps build on each other, so each row gives both slots after all the commands so far.
    // An unknown name or a null entry clears the slot it was meant for: "nope" as zone strategy
    // turns B, a into B, null. Zone stability is not checked on choosing, as a is accepted.
    const std::vector<Step> steps = {
        {"setStrategy", "B", B, nullptr},
        {"setZoneStrategy", "a", B, a},
        {"setZoneStrategy", "nope", B, nullptr},
        {"setZoneStrategy", "B", B, B},
        {"setStrategy", "nope", nullptr, B},
        {"setStrategy", "ab", ab, B},
        {"setStrategy", "n", nullptr, B},
        {"setStrategy", "a", a, B},
        {"setZoneStrategy", "", a, nullptr},
        {"setStrategy", "", nullptr, nullptr},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(run(s.command, s.name), "{\"res\":\"ok\",\"info\":\"\"}\n");
        EXPECT_EQ(session().strategy, s.strategy) << s.command << " " << s.name;
        EXPECT_EQ(session().zone_strategy, s.zone_strategy) << s.command << " " << s.name;
    }
}

TEST_F(StrategyCommands, AChoiceOutlivesItsMapEntry)
{
    session().set_strategy("B");
    session().set_zone_strategy("a");
    // The slots share ownership of their strategies, so replacing or erasing a map entry leaves
    // them alone, while find_strategy looks in the map again and sees the change.
    named()["B"] = a;
    named().erase("a");
    EXPECT_EQ(session().strategy, B);
    EXPECT_EQ(session().zone_strategy, a);
    EXPECT_EQ(session().find_strategy("B"), a);
    EXPECT_EQ(session().find_strategy("a"), nullptr);
}

TEST_F(StrategyCommands, WithoutAModelOnlyTheEmptyNameIsServed)
{
    session().set_strategy("B");
    session().set_zone_strategy("B");
    // Releasing the model keeps both choices, which lets the next checks show that each empty name
    // clears its own slot and not the other.
    session().release_model();
    EXPECT_EQ(run("setStrategy", ""), "{\"res\":\"ok\",\"info\":\"\"}\n");
    EXPECT_EQ(session().strategy, nullptr);
    EXPECT_EQ(session().zone_strategy, B);
    EXPECT_EQ(run("setZoneStrategy", ""), "{\"res\":\"ok\",\"info\":\"\"}\n");
    EXPECT_EQ(session().zone_strategy, nullptr);
    // The two listing commands have no use for a name, yet they too must throw without a model.
    for (const char* command :
         {"getStrategies", "getZoneStableStrategies", "getStrategyJson", "setStrategy", "setZoneStrategy"})
        EXPECT_THROW(run(command, "B"), model_not_loaded_error) << command;
}
