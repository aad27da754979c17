// Keyword highlighting, declaration lookup and usages, end to end through
// the build of the program that registers every module.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model_fields.h"
#include "service_process.h"

using nlohmann::json;

namespace {

// Paths sent to the service differ in form from those it answers with: this one goes out with the
// exclamation mark, and the replies name /nta/template[1]/declaration.
const std::string worker_declaration = "/nta/template[1]/declaration!";
const std::string worker_guard = "/nta/template[1]/transition[1]/label[@kind=\"guard\"]";

// Builds one expected list entry. The order of the members here does not matter, because
// nlohmann::json keeps object keys sorted.
json keyword(const std::string& name, uint32_t start, uint32_t end)
{
    return {{"id", name}, {"type", "KEYWORD3"}, {"start", start}, {"end", end}};
}

// The end expected for a keyword that applies to the rest of its field. It is a fixed number, not
// the length of the text.
const uint32_t to_the_end = 2147483647;

// The order of the names matters, since JSON arrays are compared element by element.
json builtin_keywords()
{
    json list = json::array();
    for (const char* name : {"int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t"})
        list.push_back(keyword(name, 0, to_the_end));
    return list;
}

// The items are appended one at a time because pushing b itself would nest it as a single element.
// The first list is taken by value, so the caller's copy stays as it was.
json concatenated(json a, const json& b)
{
    for (const json& item : b)
        a.push_back(item);
    return a;
}

// A session on editing.xml with the offsets the tests point at.
struct Editing {
    // Members are initialised in the order of their declaration, so the text must come before the
    // fields read from it. A field that is missing makes value() throw, which ends the test before
    // a session is started.
    std::string model = model_text("editing.xml");
    std::string globals = field_text(model, "/nta/declaration").value();
    std::string system = field_text(model, "/nta/system").value();
    std::string worker = field_text(model, "/nta/template[1]/declaration").value();
    std::string other = field_text(model, "/nta/template[2]/declaration").value();
    Session session{all_modules_program};

    // The upload happens here, so each test starts with the model in place. EXPECT is used because
    // the ASSERT macros return from the function and cannot be used in a constructor.
    Editing() { EXPECT_EQ(session.info("upload", model), json::array({"OK"})); }

    // Gives the offset of the first occurrence. When the text is missing, the failure is recorded
    // and npos is cut down to 4294967295, so the test goes on with a useless offset.
    static uint32_t find(const std::string& text, const std::string& what)
    {
        const size_t found = text.find(what);
        EXPECT_NE(found, std::string::npos) << what;
        return static_cast<uint32_t>(found);
    }
    // One past the last byte: a cursor here stands behind all declarations of the field.
    static uint32_t end(const std::string& text) { return static_cast<uint32_t>(text.size()); }

    // The text an EditorPosition points at, read from the model itself.
    std::string slice(const json& place) const
    {
        // The place must be an object with all three members; at() throws on anything else, such
        // as the array ["FAIL"].
        return field_slice(model, place.at("xpath").get<std::string>(), place.at("start").get<uint32_t>(),
                           place.at("end").get<uint32_t>());
    }
};

} // namespace

TEST(Keywords, TheBuiltInTypeNamesWhenAModelHasNone)
{
    Session session(all_modules_program);
    const std::string model = "<nta><declaration>int a;</declaration><template><name>T</name>"
                              "<location id=\"l\"/><init ref=\"l\"/></template><system>system T;</system></nta>";
    session.info("upload", model);
    const json reply = session.ask("keywords", "/nta/declaration!");
    // The dumps are compared rather than the values because json's == takes 1 and 1.0 as equal,
    // while their text differs.
    EXPECT_EQ(reply.dump(), json({{"info", builtin_keywords()}, {"res", "response/keywords"}}).dump());
    EXPECT_NE(reply.dump().find(R"({"end":2147483647,"id":"int8_t","start":0,"type":"KEYWORD3"})"), std::string::npos);
}

TEST(Keywords, RangesByWhereTheDefinitionIs)
{
    Editing e;
    // The last closing brace of the global declarations ends the body of add, and an end offset
    // lies one past it: a brace at 50 gives 51.
    const uint32_t add_end = static_cast<uint32_t>(e.globals.rfind('}') + 1);
    // Seen from its own field, a type applies from its name in the definition onwards. The
    // semicolon in the search text picks the place where the name is defined and not a use such as
    // "id_t pid".
    const json own = json::array({keyword("id_t", Editing::find(e.globals, "id_t;"), to_the_end),
                                  keyword("pair_t", Editing::find(e.globals, "pair_t;"), to_the_end),
                                  keyword("outer_t", Editing::find(e.globals, "outer_t;"), to_the_end)});
    // Seen from a template or the system section, the global types apply from offset 0, because
    // their position lies in another field.
    const json inherited = json::array(
        {keyword("id_t", 0, to_the_end), keyword("pair_t", 0, to_the_end), keyword("outer_t", 0, to_the_end)});
    // A definition local to a function applies up to the function's end.
    const json local = json::array({keyword("bit_t", Editing::find(e.globals, "bit_t;"), add_end)});

    // The order is part of the expectation: types local to functions, then the field's own, then
    // the built-in ones. The local type is missing from the two lists after this one.
    EXPECT_EQ(e.session.info("keywords", "/nta/declaration!"), concatenated(concatenated(local, own), builtin_keywords()));
    EXPECT_EQ(e.session.info("keywords", "/nta/template[1]"), concatenated(inherited, builtin_keywords()));
    EXPECT_EQ(e.session.info("keywords", "/nta/system!"), concatenated(inherited, builtin_keywords()));
    EXPECT_EQ(e.session.ask("keywords", "/nta/nowhere!")["info"], "Path did not match anything");
}

TEST(Keywords, NotificationsComeBeforeTheRepliesThatCauseThem)
{
    Session session(all_modules_program);
    // Choosing a node is accepted before there is a model, and the choice is remembered for the
    // upload below.
    EXPECT_EQ(session.info("change_node", "/nta/declaration!"), json::array({"OK"}));
    EXPECT_TRUE(session.notifications.empty()); // nothing to show before a model

    EXPECT_EQ(session.info("upload", model_text("editing.xml")), json::array({"OK"}));
    ASSERT_EQ(session.notifications.size(), 1u);
    EXPECT_EQ(session.notifications[0]["res"], "notif/keywords");
    // The upload names no node, so the notification must carry the keywords of the node chosen
    // before it.
    EXPECT_EQ(session.notifications[0]["info"], session.info("keywords", "/nta/declaration!"));

    // Emptied so that the count below covers the next request alone.
    session.notifications.clear();
    EXPECT_EQ(session.info("change_node", "/nta/template[2]/declaration!"), json::array({"OK"}));
    ASSERT_EQ(session.notifications.size(), 1u);
    // The list now follows the second template, the node just chosen. Asking for it directly must
    // give the same value as the notification.
    EXPECT_EQ(session.notifications[0]["info"], session.info("keywords", "/nta/template[2]/declaration!"));
}

TEST(Keywords, AListenerFailureIsANotificationAndTheChangeIsKept)
{
    Session session(all_modules_program);
    session.info("upload", model_text("editing.xml"));
    session.notifications.clear();

    // The new node is stored although no keywords can be found for it.
    EXPECT_EQ(session.info("change_node", "/nta/template[7]"), json::array({"OK"}));
    ASSERT_EQ(session.notifications.size(), 1u);
    EXPECT_EQ(session.notifications[0], json({{"info", "Path did not match anything"}, {"res", "notif/err"}}));

    // An upload while that node is current: kept, and reported the same way.
    session.notifications.clear();
    // This model has a single template, so the current node, template[7], still names nothing
    // after the upload.
    const std::string small = "<nta><declaration>int only;</declaration><template><name>T</name>"
                              "<location id=\"l\"/><init ref=\"l\"/></template><system>system T;</system></nta>";
    EXPECT_EQ(session.info("upload", small), json::array({"OK"}));
    ASSERT_EQ(session.notifications.size(), 1u);
    EXPECT_EQ(session.notifications[0]["res"], "notif/err");
    // Only the new model declares this name, so finding it shows that the upload took effect
    // although the notification reported an error.
    const json names = session.info("autocomplete", at("/nta/declaration!", 100));
    EXPECT_NE(names.dump().find(R"("name":"only")"), std::string::npos) << names;
}

TEST(Modules, RequestsBeforeAnyModel)
{
    Session session(all_modules_program);
    // The refusal is the same for each command and does not depend on the path or the identifier.
    // The whole reply is compared, so "res" must be "err" and not the command's own response name.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"keywords", "/nta/declaration!"},
             {"goto_decl", at("/nta/declaration!", 0, "v")},
             {"find_usages", at("/nta/declaration!", 0, "v")}})
        EXPECT_EQ(session.ask(cmd, args), json({{"info", "No model has been uploaded"}, {"res", "err"}})) << cmd;
}

TEST(DeclarationLookup, Places)
{
    Editing e;
    const uint32_t globals_end = Editing::end(e.globals);
    // This offset lies inside the body of add, behind the declaration of local, so both the local
    // variable and the parameter a can be found from it.
    const uint32_t in_add = Editing::find(e.globals, "return local");
    const uint32_t in_step = Editing::find(e.worker, "w = pid");

    struct Case {
        std::string xpath;
        uint32_t offset;
        std::string identifier;
        std::string field;  ///< node path of the declaration; empty for ["FAIL"]
        std::string starts; ///< what the declaration's text starts with; empty for a mark
    };
    // The offset selects the scope: local is looked up from inside add, the globals from the end
    // of the field. A dotted identifier is followed member by member, so "o.inner.x" ends at the
    // field x, and a trailing dot as in "v." still finds v.
    const std::vector<Case> cases = {
        {"/nta/declaration!", globals_end, "v", "/nta/declaration", "v = 0"},
        {"/nta/declaration!", globals_end, "v.", "/nta/declaration", "v = 0"},
        {"/nta/declaration!", globals_end, "MAX", "/nta/declaration", "MAX = 3"},
        {"/nta/declaration!", globals_end, "add", "/nta/declaration", "int add"},
        {"/nta/declaration!", globals_end, "s.f", "/nta/declaration", "f"},
        {"/nta/declaration!", globals_end, "q.on", "/nta/declaration", "on"},
        {"/nta/declaration!", globals_end, "o.inner.x", "/nta/declaration", "x"},
        {"/nta/declaration!", globals_end, "int8_t", "/nta", ""},
        {"/nta/declaration!", in_add, "local", "/nta/declaration", "local = a"},
        {"/nta/declaration!", in_add, "a", "/nta/declaration", "int a"},
        {worker_declaration, 0, "pid", "/nta/template[1]/parameter", "const id_t pid"},
        {worker_guard, 0, "w", "/nta/template[1]/declaration", "w"},
        {worker_guard, 0, "v", "/nta/declaration", "v = 0"},
        // A template's own v hides the global one.
        {"/nta/template[2]/transition[1]/label[@kind=\"guard\"]", 0, "v", "/nta/template[2]/declaration", "v"},
        // Locations are not names of the template's own scope, but of the
        // scope around a function body.
        {worker_declaration, 0, "Idle", "", ""},
        {worker_declaration, in_step, "Idle", "/nta/template[1]/location[1]", ""},
        // From the system section and the queries.
        {"/nta/system!", Editing::end(e.system), "sys_count", "/nta/system", "sys_count"},
        {"/nta/system!", Editing::end(e.system), "W1", "/nta/system", "W1"},
        {"/nta/system!", Editing::end(e.system), "W1.w", "/nta/template[1]/declaration", "w"},
        {"/nta/queries!", 0, "W1.step", "/nta/template[1]/declaration", "void step"},
        // Declarations of the system section are not offered inside templates.
        {worker_declaration, 0, "sys_count", "", ""},
        // Member steps into what has no members, and unknown names.
        {worker_declaration, 0, "x.y", "", ""},
        {"/nta/declaration!", globals_end, "s.f.g", "", ""},
        {"/nta/declaration!", globals_end, "ids.x", "", ""},
        {"/nta/declaration!", globals_end, "nothing", "", ""},
        {"/nta/declaration!", globals_end, "", "", ""},
    };
    for (const Case& c : cases) {
        const json place = e.session.info("goto_decl", at(c.xpath, c.offset, c.identifier));
        const std::string where = c.xpath + " " + c.identifier;
        // A failed lookup answers with an array, which has no members to examine, so the remaining
        // checks are skipped.
        if (c.field.empty()) {
            EXPECT_EQ(place, json::array({"FAIL"})) << where;
            continue;
        }
        // Stops the test here, because at() would throw on a reply that is not an object.
        ASSERT_TRUE(place.is_object()) << where << ": " << place;
        EXPECT_EQ(place.at("xpath"), c.field) << where;
        if (!c.starts.empty()) {
            // rfind with position 0 can match only at the start, so this is a prefix test: "v = 0;
            // int x" passes for "v = 0". Offsets outside the field give "(outside)", which begins
            // with none of the texts in the table.
            EXPECT_EQ(e.slice(place).rfind(c.starts, 0), 0u) << where << " points at '" << e.slice(place) << "'";
        }
    }
    // The reply form: members in the order end, start, xpath.
    const json reply = e.session.ask("goto_decl", at("/nta/declaration!", globals_end, "MAX"));
    EXPECT_EQ(reply.dump().rfind(R"({"info":{"end":)", 0), 0u) << reply;
    EXPECT_NE(reply.dump().find(R"(,"xpath":"/nta/declaration"},"res":"response/goto_decl"})"), std::string::npos);
}

// Every symbol that completion offers at a place is one the declaration
// lookup finds from there.
TEST(DeclarationLookup, FindsWhatCompletionOffers)
{
    Editing e;
    // The places cover different scopes: the end of the globals, the body of a function, a guard,
    // both templates, the system section and the queries.
    const std::vector<json> places = {
        at("/nta/declaration!", Editing::end(e.globals)), at("/nta/declaration!", Editing::find(e.globals, "return")),
        at(worker_guard, 0), at(worker_declaration, Editing::end(e.worker)),
        at("/nta/template[2]/declaration!", Editing::end(e.other)), at("/nta/system!", Editing::end(e.system)),
        at("/nta/queries!", 0)};
    // Keywords and built-in functions are no declarations.
    const json statics = e.session.info("autocomplete", at("/nta/declaration!", 0));
    // Items of type "variable" or "type" are left out of this set, so they stay in the check below
    // unless type_words names them.
    std::set<std::string> words;
    for (const json& item : statics)
        if (item["type"] != "variable" && item["type"] != "type")
            words.insert(item["name"].get<std::string>());
    // Listed by hand because the filter above does not collect items of type "type".
    const std::set<std::string> type_words = {"int", "double", "clock", "chan", "bool"};
    int looked_up = 0;
    // The loop works on a copy of the place, as an identifier is added to it. The completion list
    // is fetched once, before the first identifier goes in; after that each name overwrites the
    // one before.
    for (json place : places) {
        for (const json& item : e.session.info("autocomplete", place)) {
            const std::string name = item["name"];
            if (words.count(name) || type_words.count(name))
                continue;
            place["identifier"] = name;
            EXPECT_TRUE(e.session.info("goto_decl", place).is_object()) << place;
            ++looked_up;
        }
    }
    // Without a lower bound the test would pass on a service that offers nothing at all.
    EXPECT_GT(looked_up, 200);
}

TEST(Usages, DeclarationFirstThenEveryUseInWalkOrder)
{
    Editing e;
    const uint32_t globals_end = Editing::end(e.globals);
    // Ends in an open bracket on purpose; the cases add the label's number, as in "4]". Replies
    // count labels by position, where the guard's request path selects by kind.
    const std::string worker_edge = "/nta/template[1]/transition[1]/label[";

    struct Case {
        json identifier;
        std::vector<std::pair<std::string, std::string>> expected; // node path, text
    };
    // Equal neighbours are separate uses, such as the two of v in label 4. Uses in the second
    // template are absent from the global v's list, because that template declares its own v,
    // which the last case looks up.
    const std::vector<Case> cases = {
        // Global declarations, then the global functions, then per template
        // its declarations, locations and edges (update before guard).
        {at("/nta/declaration!", globals_end, "v"),
         {{"/nta/declaration", "v = 0"},
          {"/nta/declaration", "v"},
          {"/nta/template[1]/declaration", "v"},
          {worker_edge + "4]", "v"},
          {worker_edge + "4]", "v"},
          {worker_edge + "2]", "v"}}},
        // Once inside the named type that uses it, however many use that type.
        {at("/nta/declaration!", globals_end, "MAX"), {{"/nta/declaration", "MAX = 3"}, {"/nta/declaration", "MAX"}}},
        {at(worker_declaration, Editing::end(e.worker), "w"),
         {{"/nta/template[1]/declaration", "w"}, {"/nta/template[1]/declaration", "w"}, {worker_edge + "2]", "w"}}},
        {at(worker_declaration, 0, "pid"),
         {{"/nta/template[1]/parameter", "const id_t pid"}, {"/nta/template[1]/declaration", "pid"}}},
        {at("/nta/declaration!", Editing::find(e.globals, "return"), "local"),
         {{"/nta/declaration", "local = a"}, {"/nta/declaration", "local"}}},
        {at("/nta/template[2]/declaration!", Editing::end(e.other), "v"),
         {{"/nta/template[2]/declaration", "v"}, {"/nta/template[2]/transition[1]/label[1]", "v"}}},
    };
    for (const Case& c : cases) {
        const json usages = e.session.info("find_usages", c.identifier);
        // A vector keeps order and repetitions, so a use reported twice or out of turn makes the
        // comparison fail.
        std::vector<std::pair<std::string, std::string>> found;
        for (const json& place : usages)
            found.emplace_back(place.at("xpath").get<std::string>(), e.slice(place));
        EXPECT_EQ(found, c.expected) << c.identifier;
    }
    EXPECT_NE(e.session.service.errors.find("Query count: 1\n"), std::string::npos) << e.session.service.errors;
}

TEST(Usages, Refusals)
{
    Editing e;
    const uint32_t globals_end = Editing::end(e.globals);
    // The messages are compared letter for letter, including those worded like exceptions of the
    // C++ standard library, so a change in the wording of any of them shows up here.
    const std::vector<std::pair<json, std::string>> cases = {
        {at("/nta/declaration!", globals_end, "Worker"), "Cannot rename processes"},
        {at("/nta/system!", Editing::end(e.system), "W1"), "Cannot rename processes"},
        {at("/nta/declaration!", globals_end, "s.f"), "std::get: wrong index for variant"},
        {at("/nta/declaration!", globals_end, "nothing"), "bad optional access"},
        // Select bindings are not in the scope of a guard.
        {at(worker_guard, 0, "k"), "bad optional access"},
        {at("/nta/template[9]", 0, "v"), "Path did not match anything"},
    };
    // The whole reply is compared, so a refusal must not carry a partial list of places.
    for (const auto& [identifier, message] : cases)
        EXPECT_EQ(e.session.ask("find_usages", identifier), json({{"info", message}, {"res", "err"}})) << identifier;
}
