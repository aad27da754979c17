/*
 * Turns a state->regressor document into flat tables, answers value queries from them and writes
 * the entries out again. Tree nodes, leaf pairs and action-to-tree pairs sit in shared vectors of
 * Data and refer to each other by index. parse measures the nesting, fills the name lists, builds
 * the regressors, whose checks need the sizes of those lists, and then sorts them by key. value
 * depends on that order: it finds the state by binary search and walks one tree. print_c runs
 * through the same tables in sequence. Once parse has handed the tables over, they are reached
 * only as const.
 */
#include "learning/planvorn/simple_tree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <iterator>
#include <limits>
#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/shortest_number.h"

namespace planvorn {

using json = nlohmann::json;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Stands for "no node": the root of a regressor without a single tree, and the result of a walk
// that cannot go on.
constexpr uint32_t none = std::numeric_limits<uint32_t>::max();

// Sorting, the duplicate check and the search in find must agree on one order, so all of them
// compare through here.
bool keyLess(const double* a, size_t n, const double* b, size_t m) noexcept
{
    return base::documentKeyLess(a, n, b, m);
}

// The deepest nesting of arrays and objects in text, outside strings.
size_t nestingOf(const std::string& text) noexcept
{
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth is unsigned: without the test above, a closing bracket with nothing open
            // would wrap it to a huge number. Such text passes here and is rejected by the JSON
            // parser.
            --depth;
        }
    }
    return deepest;
}

[[noreturn]] void fail(const std::string& what) { throw ParseError("state->regressor document: " + what); }

const json& member(const json& object, const char* name)
{
    const auto at = object.find(name);
    if (at == object.end())
        fail(std::string("missing \"") + name + "\"");
    return *at;
}

// The whole text must be digits. "" and "-1" fail in from_chars, "2x" fails because reading stops
// before its end, and with 3 actions "2" passes while "3" is out of range.
uint64_t actionNumber(const std::string& text, size_t actions)
{
    uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        fail("action number \"" + text + "\" is not a number");
    if (n >= actions)
        fail("action number " + text + " out of range");
    return n;
}

// A value: a number, or a string for none.
double valueOf(const json& v)
{
    if (v.is_number())
        return v.get<double>();
    if (v.is_string())
        return nan;
    fail("a value is neither a number nor a string");
}

// Only the three spellings below are accepted as strings; another string falls through to the
// failure, whereas valueOf takes any string as no value.
double boundOf(const json& v)
{
    if (v.is_number())
        return v.get<double>();
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (s == "inf")
            return std::numeric_limits<double>::infinity();
        if (s == "-inf")
            return -std::numeric_limits<double>::infinity();
        if (s == "nan")
            return nan;
    }
    fail("a bound is not a number");
}

// Reads a number, then insists on a comma or the end. "(1,2.5)" gives {1, 2.5} and "()" an empty
// key. "(1,)" fails because no number follows the comma, and "(1, 2)" because from_chars does not
// skip spaces.
std::vector<double> keyOf(const std::string& text)
{
    if (text.size() < 2 || text.front() != '(' || text.back() != ')')
        fail("state key \"" + text + "\" is not (values)");
    std::vector<double> values;
    const char* at = text.data() + 1;
    const char* end = text.data() + text.size() - 1;
    if (at == end)
        return values;
    for (;;) {
        double v = 0;
        const auto [next, error] = std::from_chars(at, end, v);
        if (error != std::errc())
            fail("state key \"" + text + "\" holds a value that is not a number");
        values.push_back(v);
        if (next == end)
            return values;
        if (*next != ',')
            fail("state key \"" + text + "\" is not (values)");
        at = next + 1;
    }
}

} // namespace

// The parsed document. Links are indices rather than pointers, so they stay valid when a vector
// grows during building.
struct SimpleTree::Data {
    enum class Kind : uint8_t { value, split, actions };
    // The kind decides which fields count: value uses number; split uses var, number, low and
    // high; actions uses first and count, a range in leafValues.
    struct Node {
        Kind kind = Kind::value;
        uint32_t var = 0;
        double number = 0; // the value, or the split bound
        uint32_t low = none, high = none;
        uint32_t first = 0, count = 0; // a leaf's (action, value) pairs
    };
    enum class Form : uint8_t { pointActVal, actPointVal, error };
    // The form must be looked at before root or the range: pointActVal sets only root, actPointVal
    // only first and count, and error leaves all three at their defaults.
    struct Regressor {
        std::vector<double> key;
        Form form = Form::error;
        std::string type, representation, error;
        int minimize = 0;
        uint32_t root = none;          // point->act->val: the tree
        uint32_t first = 0, count = 0; // act->point->val: (action, tree) pairs
    };

    std::vector<Node> nodes;
    std::vector<std::pair<uint64_t, double>> leafValues;
    std::vector<std::pair<uint64_t, uint32_t>> actionTrees;
    std::vector<Regressor> regressors; // by ascending key
    // The limits for action numbers and split features. parse must set both before the first call
    // of regressor, since at 0 every number would be out of range.
    size_t actionCount = 0;
    size_t pointCount = 0;

    // ---- Building -----------------------------------------------------------------

    uint32_t add(const Node& n)
    {
        nodes.push_back(n);
        return static_cast<uint32_t>(nodes.size() - 1);
    }

    // Requiring an unsigned number rules out negative and fractional features before the
    // conversion. With two point variables, 0 and 1 pass and 2 fails.
    uint32_t var(const json& node)
    {
        const json& v = member(node, "var");
        if (!v.is_number_unsigned() || v.get<uint64_t>() >= pointCount)
            fail("a split feature out of range");
        return static_cast<uint32_t>(v.get<uint64_t>());
    }

    // A split node of either form; build makes the children.
    template <class Build>
    uint32_t split(const json& node, Build build)
    {
        // The node stays a local until both children exist, because building them may move the
        // elements of nodes. Children therefore get lower indices than their parent (two leaves at
        // 0 and 1, their split at 2), so a walk down cannot loop.
        Node n{Kind::split, var(node), boundOf(member(node, "bound"))};
        const json& low = member(node, "low");
        const json& high = member(node, "high");
        n.low = build(low);
        n.high = build(high);
        return add(n);
    }

    // A value tree over the point (act->point->val).
    uint32_t valueTree(const json& v)
    {
        if (!v.is_object())
            return add({Kind::value, 0, valueOf(v)});
        return split(v, [this](const json& child) { return valueTree(child); });
    }

    // A tree whose leaves map actions to values (point->act->val).
    uint32_t actionTree(const json& v)
    {
        if (!v.is_object())
            fail("a tree node is not an object");
        // The names in a leaf are action numbers, so "var" can only belong to a split.
        if (v.contains("var"))
            return split(v, [this](const json& child) { return actionTree(child); });
        Node n{Kind::actions};
        // A leaf adds its pairs without recursing, so they form one unbroken run from first.
        n.first = static_cast<uint32_t>(leafValues.size());
        for (const auto& [number, value] : v.items())
            leafValues.emplace_back(actionNumber(number, actionCount), valueOf(value));
        n.count = static_cast<uint32_t>(leafValues.size() - n.first);
        // JSON members come in text order, "10" before "2", but the binary search in value needs
        // numeric order.
        std::sort(leafValues.begin() + n.first, leafValues.end());
        return add(n);
    }

    // Checks one entry and appends it to the tables. A failure halfway may leave nodes behind,
    // which does no harm because the exception makes parse drop the whole Data.
    void regressor(const std::string& keyText, const json& r)
    {
        if (!r.is_object())
            fail("regressor of " + keyText + " is not an object");
        Regressor out;
        out.key = keyOf(keyText);
        const json& type = member(r, "type");
        const json& representation = member(r, "representation");
        const json& minimize = member(r, "minimize");
        if (!type.is_string() || !representation.is_string())
            fail("regressor of " + keyText + " has a type that is not a string");
        out.type = type.get<std::string>();
        out.representation = representation.get<std::string>();
        // true and 1 are stored alike, so print_c writes either as 1. A number with a fraction
        // part, such as 1.0, is refused.
        if (minimize.is_boolean())
            out.minimize = minimize.get<bool>();
        else if (minimize.is_number_integer() && (minimize.get<int64_t>() == 0 || minimize.get<int64_t>() == 1))
            out.minimize = static_cast<int>(minimize.get<int64_t>());
        else
            fail("regressor of " + keyText + " has a \"minimize\" that is not 0 or 1");
        const json& body = member(r, "regressor");
        // Tested before the type is interpreted, so an error entry may carry any type text; it is
        // kept and written back. An error that is not a string is stored as its JSON text.
        if (body.is_object() && body.contains("error")) {
            out.form = Form::error;
            const json& e = body["error"];
            out.error = e.is_string() ? e.get<std::string>() : e.dump();
        } else if (out.type == "point->act->val") {
            out.form = Form::pointActVal;
            out.root = actionTree(body);
        } else if (out.type == "act->point->val") {
            if (!body.is_object())
                fail("regressor of " + keyText + " is not an object");
            out.form = Form::actPointVal;
            std::vector<std::pair<uint64_t, uint32_t>> trees;
            for (const auto& [number, tree] : body.items())
                trees.emplace_back(actionNumber(number, actionCount), valueTree(tree));
            // Sorted by action number for the search in value, then appended as one block that
            // first and count describe.
            std::sort(trees.begin(), trees.end());
            out.first = static_cast<uint32_t>(actionTrees.size());
            out.count = static_cast<uint32_t>(trees.size());
            actionTrees.insert(actionTrees.end(), trees.begin(), trees.end());
        } else {
            fail("regressor of " + keyText + " has the unknown type \"" + out.type + "\"");
        }
        regressors.push_back(std::move(out));
    }

    // ---- Reading ----------------------------------------------------------------

    // The node index of the value tree or leaf at the point; none when a
    // feature on the way is beyond the point.
    uint32_t descend(uint32_t k, const double* point, size_t n) const noexcept
    {
        while (nodes[k].kind == Kind::split) {
            // parse checked the feature against the document's own list, but the caller's point
            // may be shorter than that.
            if (nodes[k].var >= n)
                return none;
            // Equality goes high: with bound 5, 4.9 goes low and 5 goes high. Comparisons with NaN
            // are false, so a NaN feature or a NaN bound also leads high.
            k = point[nodes[k].var] < nodes[k].number ? nodes[k].low : nodes[k].high;
        }
        return k;
    }

    // lower_bound yields the first key not less than the wanted one; comparing the other way round
    // then tells whether it is equal. The 0 only fills the value argument, which the comparator
    // ignores.
    const Regressor* find(const double* key, size_t n) const noexcept
    {
        const auto at = std::lower_bound(regressors.begin(), regressors.end(), 0, [&](const Regressor& r, int) {
            return keyLess(r.key.data(), r.key.size(), key, n);
        });
        if (at == regressors.end() || keyLess(key, n, at->key.data(), at->key.size()))
            return nullptr;
        return &*at;
    }

    // ---- Writing ----------------------------------------------------------------

    static void tabs(std::ostream& os, int d)
    {
        for (int k = 0; k < d; ++k)
            os.put('\t');
    }

    // Writes the subtree at depth d, starting with its own tabs and ending without a line break,
    // which the caller adds. Children are two levels deeper because their label takes the level
    // between.
    void printActionTree(std::ostream& os, uint32_t k, int d) const
    {
        const Node& n = nodes[k];
        tabs(os, d);
        if (n.kind == Kind::split) {
            os << "{\"var\":" << n.var << ",\"bound\":";
            base::writeJsonNumber(os, n.number);
            os << ",\n";
            tabs(os, d + 1);
            os << "\"low\":\n";
            printActionTree(os, n.low, d + 2);
            os << '\n';
            tabs(os, d + 1);
            os << ",\"high\":\n";
            printActionTree(os, n.high, d + 2);
            os << '\n';
            tabs(os, d);
            os << '}';
            return;
        }
        os << '{';
        for (uint32_t p = 0; p < n.count; ++p) {
            os << (p == 0 ? "\n" : ",\n");
            tabs(os, d + 1);
            os << '"' << leafValues[n.first + p].first << "\":";
            base::writeValue(os, leafValues[n.first + p].second);
        }
        os << '\n';
        tabs(os, d);
        os << '}';
    }

    // Unlike printActionTree, this keeps the whole tree on one line and needs no depth.
    void printValueTree(std::ostream& os, uint32_t k) const
    {
        const Node& n = nodes[k];
        if (n.kind != Kind::split)
            return base::writeValue(os, n.number);
        os << "{\"var\":" << n.var << ",\"bound\":";
        base::writeJsonNumber(os, n.number);
        os << ",\"low\":";
        printValueTree(os, n.low);
        os << ",\"high\":";
        printValueTree(os, n.high);
        os << '}';
    }
};

// A default tree gets empty tables, not a null root, so value and print_c can follow root without
// a test.
SimpleTree::SimpleTree() : root(std::make_shared<Data>()) {}

SimpleTree::~SimpleTree() = default;

SimpleTree SimpleTree::parse(std::istream& in, bool, bool, double)
{
    // The text is held as a whole because it is gone through twice, first for its nesting and then
    // by the parser. The limit also bounds the recursion of actionTree, valueTree and the print
    // methods, which go one call deeper per level.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (nestingOf(text) > nestingLimit)
        fail("nested more than 1000 levels deep");
    SimpleTree tree;
    auto data = std::make_shared<Data>();
    try {
        const json document = json::parse(text);
        if (!document.is_object())
            fail("not an object");
        const json& type = member(document, "type");
        if (type != "state->regressor")
            fail("\"type\" is not \"state->regressor\"");
        const json& actions = member(document, "actions");
        if (!actions.is_object())
            fail("\"actions\" is not an object");
        tree.actionNames.assign(actions.size(), std::string());
        // As many numbers as there are actions, each below that count and none seen twice, must
        // fill every slot, so no name stays unset. "1" and "01" are different JSON names but the
        // same number, which this catches.
        std::vector<bool> seen(actions.size());
        for (const auto& [number, text] : actions.items()) {
            const uint64_t n = actionNumber(number, actions.size());
            if (!text.is_string() || seen[n])
                fail("action " + number + " is not one text");
            seen[n] = true;
            tree.actionNames[n] = text.get<std::string>();
        }
        // Either list may be absent and then stays empty. Without "pointvars" every split is
        // refused, as no feature is in range.
        for (const auto& [name, list] : {std::pair{"statevars", &tree.stateNames}, {"pointvars", &tree.pointNames}}) {
            const auto at = document.find(name);
            if (at == document.end())
                continue;
            if (!at->is_array())
                fail(std::string("\"") + name + "\" is not a list");
            for (const json& v : *at) {
                if (!v.is_string())
                    fail(std::string("\"") + name + "\" holds a name that is not a string");
                list->push_back(v.get<std::string>());
            }
        }
        data->actionCount = tree.actionNames.size();
        data->pointCount = tree.pointNames.size();
        const json& regressors = member(document, "regressors");
        if (!regressors.is_object())
            fail("\"regressors\" is not an object");
        for (const auto& [key, r] : regressors.items())
            data->regressor(key, r);
    } catch (const json::exception& e) {
        // Syntax and conversion errors of the JSON library become ParseError here. Those raised by
        // fail are not json::exception and pass through unchanged.
        throw ParseError(std::string("state->regressor document: ") + e.what());
    }
    auto& list = data->regressors;
    std::sort(list.begin(), list.end(), [](const Data::Regressor& a, const Data::Regressor& b) {
        return keyLess(a.key.data(), a.key.size(), b.key.data(), b.key.size());
    });
    // Equal keys are neighbours after the sort, so comparing each with the one before is enough.
    // "(1)" and "(1.0)" differ as JSON names but both give the key {1}, and are refused here.
    for (size_t k = 1; k < list.size(); ++k)
        if (!keyLess(list[k - 1].key.data(), list[k - 1].key.size(), list[k].key.data(), list[k].key.size()))
            fail("two regressors for one state");
    // The tree has a single direction for all states, so the entries must share it; a document
    // without regressors counts as not minimizing.
    for (const Data::Regressor& r : list)
        if (r.minimize != list.front().minimize)
            fail("regressors disagree on \"minimize\"");
    tree.minimize = !list.empty() && list.front().minimize != 0;
    tree.root = std::move(data);
    return tree;
}

double SimpleTree::value(const double* discrete, size_t discreteCount, const double* continuous,
                         size_t continuousCount, uint32_t action) const noexcept
{
    const Data& d = *root;
    // A NaN has no place in the key search, so it ends the query first.
    for (size_t k = 0; k < discreteCount; ++k)
        if (std::isnan(discrete[k]))
            return nan;
    const Data::Regressor* r = d.find(discrete, discreteCount);
    if (r == nullptr)
        return nan;
    if (r->form == Data::Form::pointActVal) {
        const uint32_t leaf = d.descend(r->root, continuous, continuousCount);
        if (leaf == none)
            return nan;
        const auto begin = d.leafValues.begin() + d.nodes[leaf].first;
        const auto end = begin + d.nodes[leaf].count;
        // The lowest possible second member makes the search stop at the action's own pair, even
        // one holding NaN. With pairs (0, 5) and (2, 7), action 2 lands on (2, 7); action 1 lands
        // there too and is turned away by the comparison of first.
        const auto at = std::lower_bound(begin, end, std::pair<uint64_t, double>{action, -INFINITY});
        return at != end && at->first == action ? at->second : nan;
    }
    if (r->form == Data::Form::actPointVal) {
        const auto begin = d.actionTrees.begin() + r->first;
        const auto end = begin + r->count;
        // Here the action is chosen first and the point second, the reverse of the form above. 0
        // is the lowest tree index, so the search cannot step past the action's pair.
        const auto at = std::lower_bound(begin, end, std::pair<uint64_t, uint32_t>{action, 0});
        if (at == end || at->first != action)
            return nan;
        const uint32_t leaf = d.descend(at->second, continuous, continuousCount);
        return leaf == none ? nan : d.nodes[leaf].number;
    }
    return nan;
}

void SimpleTree::print_c(std::ostream& os, const std::string&) const
{
    const Data& d = *root;
    bool first = true;
    for (const Data::Regressor& r : d.regressors) {
        // The separator goes before an entry, so there is no comma after the last, and an empty
        // tree writes nothing.
        os << (first ? "\n\t\t\"(" : ",\n\t\t\"(");
        first = false;
        for (size_t k = 0; k < r.key.size(); ++k) {
            if (k != 0)
                os << ',';
            base::writeShortest(os, r.key[k]);
        }
        // The replace handler makes dump substitute invalid UTF-8 instead of throwing in the
        // middle of the output.
        os << ")\":\n\t\t\t{\"type\":" << json(r.type).dump(-1, ' ', false, json::error_handler_t::replace)
           << ",\"representation\":" << json(r.representation).dump(-1, ' ', false, json::error_handler_t::replace)
           << ",\"minimize\":" << r.minimize << ",\"regressor\":\n";
        if (r.form == Data::Form::error) {
            os << "\t\t\t\t{\"error\":" << json(r.error).dump(-1, ' ', false, json::error_handler_t::replace) << '}';
        } else if (r.form == Data::Form::pointActVal) {
            d.printActionTree(os, r.root, 4);
        } else {
            os << "\t\t\t\t{";
            for (uint32_t p = 0; p < r.count; ++p) {
                os << (p == 0 ? "\n\t\t\t\t\"" : ",\n\t\t\t\t\"") << d.actionTrees[r.first + p].first << "\" : ";
                d.printValueTree(os, d.actionTrees[r.first + p].second);
            }
            os << "\n\t\t\t\t}";
        }
        os << "\n\t\t\t}";
    }
}

} // namespace planvorn
