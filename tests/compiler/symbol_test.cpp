/*
 * Checks the tree of Symbol nodes that lays out a model's names. Some tests build small trees by
 * hand with addChild and set offset, index or symbol on the nodes themselves. Others parse a model
 * text through Model, feed its global frame to addFrame on an empty root, and compare the
 * resulting child lists, indices and initialisers. In both cases a parent leads to its children
 * through firstChild and nextSibling, and find climbs back through parent. The root must stay held
 * by a shared pointer while a test uses raw Symbol pointers into its tree.
 */
#include "compiler/symbol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compiler_fixture.h"
#include "system/variable.h"

namespace {

using namespace compiler_test;

type_t prim(kind_t k) { return type_t::create_primitive(k); }

// The children of a node as "name" or "name&" (references), in order.
std::vector<std::string> childNames(const Symbol& s) {
  std::vector<std::string> names;
  for (const Symbol* c = s.firstChild.get(); c != nullptr; c = c->nextSibling.get())
    names.push_back(c->name + (c->ref ? "&" : ""));
  return names;
}

// Returns the first child of that name, so a second node with the same name goes unseen. A miss is
// recorded as a non-fatal failure and gives nullptr, which most callers dereference at once.
Symbol* child(Symbol& s, const std::string& name) {
  for (Symbol* c = s.firstChild.get(); c != nullptr; c = c->nextSibling.get())
    if (c->name == name) return c;
  ADD_FAILURE() << "no child " << name;
  return nullptr;
}

}  // namespace

TEST(Symbol, OffsetsAddUpTheParentChain) {
  auto root = std::make_shared<Symbol>();
  auto scope = root->addChild("scope", prim(INT));
  auto leaf = scope->addChild("leaf", prim(INT));
  root->offset = 0;
  scope->offset = 3;
  leaf->offset = 5;
  EXPECT_EQ(leaf->absoluteOffset(), 8);
  // Only the leaf's own offset moves: its parents contribute 0 + 3, so an absolute 10 is stored as
  // 7.
  leaf->setAbsoluteOffset(10);
  EXPECT_EQ(leaf->offset, 7);
  EXPECT_EQ(leaf->absoluteOffset(), 10);
  root->setAbsoluteOffset(4);  // at the root the offset is the absolute one
  EXPECT_EQ(root->offset, 4);
}

TEST(Symbol, FindPrefersOwnChildrenThenClimbs) {
  Model m("int a; int b;");
  const symbol_t a = m.global("a"), b = m.global("b");
  auto root = std::make_shared<Symbol>();
  auto outerA = root->addChild("a", prim(INT));
  outerA->symbol = a;
  auto outerB = root->addChild("b", prim(INT));
  outerB->symbol = b;
  auto scope = root->addChild("scope", prim(INT));
  auto innerA = scope->addChild("a", prim(INT));
  innerA->symbol = a;
  // Both nodes carry the symbol a. The search from scope stops at the nearer one, while the search
  // from root below never descends into scope.
  EXPECT_EQ(scope->find(a), innerA.get());
  EXPECT_EQ(scope->find(b), outerB.get());
  EXPECT_EQ(root->find(a), outerA.get());
  // innerA has no children, so the search climbs through scope and root and ends in nullptr,
  // because no node was given this symbol.
  EXPECT_EQ(innerA->find(m.global("INT32_MAX")), nullptr);

  innerA->index = 4;
  // The lookup goes by the index field, not by position: innerA is the first child and is still
  // found under 4.
  EXPECT_EQ(scope->childWithIndex(4), innerA.get());
  EXPECT_EQ(scope->childWithIndex(3), nullptr);
}

// find against a walk of every scope's children, on random trees whose
// scopes have from none to many children (so some are searched through an
// index), with repeated and empty symbols, and children appended to scopes
// between searches.
TEST(Symbol, FindAgreesWithAWalkOfTheScopes) {
  std::string globals;
  for (int k = 0; k < 12; ++k) globals += "int s" + std::to_string(k) + ";";
  Model m(globals);
  // The pool starts with an empty symbol, so find is also asked for nodes that have none and must
  // pick the same one as the walk.
  std::vector<symbol_t> pool{symbol_t()};
  for (int k = 0; k < 12; ++k) pool.push_back(m.global("s" + std::to_string(k)));
  // The reference answer: the nearest scope wins, and among children with the same symbol the
  // first one added. The symbol of the starting node itself is not looked at, only those of its
  // children.
  const auto walk = [](Symbol* from, const symbol_t& s) -> Symbol* {
    for (Symbol* scope = from; scope != nullptr; scope = scope->parent)
      for (Symbol* c = scope->firstChild.get(); c != nullptr; c = c->nextSibling.get())
        if (c->symbol == s) return c;
    return nullptr;
  };
  // The fixed seed and plain remainders, instead of a library distribution, give the same trees on
  // every run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    auto root = std::make_shared<Symbol>();
    std::vector<Symbol*> nodes{root.get()};
    for (int step = 0; step < 400; ++step) {
      Symbol* scope = nodes[random() % nodes.size()];
      // About two steps in three add a child and the rest search. The mix matters: a child
      // appended after a scope was searched must be seen by the next search there.
      if (random() % 3 != 0) {
        auto c = scope->addChild("c", prim(INT));
        // Few scopes get children: the chosen ones grow past any small size.
        if (random() % 8 == 0) nodes.push_back(c.get());
        // The symbol is set after addChild has linked the node, so anything find remembers about a
        // child cannot be taken at the time of linking.
        c->symbol = pool[random() % pool.size()];
      } else {
        for (const symbol_t& s : pool) ASSERT_EQ(scope->find(s), walk(scope, s)) << "round " << round;
      }
    }
    for (Symbol* scope : nodes)
      for (const symbol_t& s : pool) ASSERT_EQ(scope->find(s), walk(scope, s)) << "round " << round;
  }
}

TEST(Symbol, DumpIndentsEachLevelByFour) {
  auto root = std::make_shared<Symbol>();
  auto array = root->addChild("a", type_t::create_array(prim(INT), prim(INT)));
  array->arrayLow = 1;
  array->arrayHigh = 3;
  array->size = 3;
  array->offset = 2;
  auto element = array->addChild("", prim(BOOL));
  element->ref = true;
  std::ostringstream out;
  // Called on the innermost node, yet the expected text starts at the root: dumpTree climbs to the
  // top first.
  element->dumpTree(out);
  EXPECT_EQ(out.str(),
            "name: '', array: 0 to 0, size: 0, offset: 0, ref: 0, type: unknown\n"
            "    name: 'a', array: 1 to 3, size: 3, offset: 2, ref: 0, type: (array (int) (int))\n"
            "        name: '', array: 0 to 0, size: 0, offset: 0, ref: 1, type: (bool)\n");
  std::ostringstream sub;
  // dump starts at the node it is called on and puts the given indent before it. The 12 characters
  // compared are the two blanks and the name part.
  array->dump("  ", sub);
  EXPECT_EQ(sub.str().substr(0, 12), "  name: 'a',");
}

TEST(Symbol, PrintSymbolList) {
  auto a = std::make_shared<StateVariable>(0, 0, 1, "a", 0);
  auto b = std::make_shared<StateVariable>(0, 0, 1, "b", 1);
  auto c = std::make_shared<StateVariable>(0, 0, 1, "c", 2);
  std::ostringstream three, none;
  Symbol::printSymbolList(three, {a.get(), b.get(), c.get()});
  Symbol::printSymbolList(none, {});
  EXPECT_EQ(three.str(), "{a,b,c}");
  EXPECT_EQ(none.str(), "{}");
}

TEST(Symbol, GlobalDeclarationsSpellOutTheirTypes) {
  Model m(
      "typedef struct { int lo; int hi; } P;\n"
      "int x = 3; int a[4]; P p; const int c[2] = {4, 5}; chan ch; clock t;\n"
      "void g(P &r, int v) { }\n");
  auto root = std::make_shared<Symbol>();
  // The result counts the entries of the frame, not the nodes made: the typedef P is counted but
  // gets no node.
  EXPECT_EQ(root->addFrame(m.doc.globals.frame), m.doc.globals.frame.get_size());
  // Typedefs and templates have no node; functions, processes and variables do.
  const std::vector<std::string> names = childNames(*root);
  EXPECT_EQ(std::count(names.begin(), names.end(), "P"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "T"), 1);  // the process of the system line

  Symbol* x = child(*root, "x");
  EXPECT_EQ(x->symbol, m.global("x"));
  // The index is the position in the frame. It can differ from the position among the children,
  // since entries without a node still take a number.
  EXPECT_EQ(x->index, int32_t(*m.doc.globals.frame.get_index_of("x")));
  EXPECT_TRUE(x->initialise);
  EXPECT_EQ(x->initialiser.str(), "3");
  EXPECT_FALSE(x->parameter);

  Symbol* a = child(*root, "a");
  // The four elements share one unnamed child that describes the element type.
  EXPECT_EQ(childNames(*a), std::vector<std::string>{""});
  EXPECT_TRUE(a->firstChild->type.is(INT));
  EXPECT_TRUE(a->initialise);  // the element node has the declaration too
  EXPECT_TRUE(a->firstChild->initialise);

  Symbol* p = child(*root, "p");
  EXPECT_EQ(childNames(*p), (std::vector<std::string>{"lo", "hi"}));
  EXPECT_EQ(p->firstChild->index, 0);
  EXPECT_EQ(p->lastChild->index, 1);
  EXPECT_TRUE(p->lastChild->symbol.empty());  // fields are structural

  Symbol* c = child(*root, "c");
  EXPECT_TRUE(c->firstChild->type.is(CONSTANT));  // the element keeps the array's const

  // A record passed by reference: a reference node over the record node.
  Symbol* g = child(*root, "g");
  // The return value comes first even for a void function, then the parameters in order.
  EXPECT_EQ(childNames(*g), (std::vector<std::string>{"return value", "r&", "v"}));
  EXPECT_TRUE(g->firstChild->type.is(VOID_TYPE));
  Symbol* r = child(*g, "r");
  EXPECT_EQ(childNames(*r), std::vector<std::string>{"r"});
  EXPECT_EQ(childNames(*r->firstChild), (std::vector<std::string>{"lo", "hi"}));
  EXPECT_FALSE(r->firstChild->type.is(REF));
  EXPECT_FALSE(r->initialise);  // parameters have no declaration record

  EXPECT_FALSE(child(*root, "ch")->initialise);  // channels have no storage
  EXPECT_TRUE(child(*root, "t")->initialise);
}

TEST(Symbol, VoidAddsANodeOtherKindsNothing) {
  auto root = std::make_shared<Symbol>();
  // The result is nullptr although a node was added, so a caller cannot tell from it whether the
  // tree grew. The child list shows the difference.
  EXPECT_EQ(root->addSymbol("v", prim(VOID_TYPE), nullptr), nullptr);
  EXPECT_EQ(childNames(*root), std::vector<std::string>{"v"});
  EXPECT_EQ(root->addSymbol("f", prim(FORMULA), nullptr), nullptr);
  EXPECT_EQ(root->addSymbol("t", type_t::create_typedef("t", prim(INT)), nullptr), nullptr);
  EXPECT_EQ(childNames(*root), std::vector<std::string>{"v"});
}

TEST(Symbol, FunctionBodiesAddTheirLocals) {
  Model m(
      "int g;\n"
      "void f(int &r) { int loc = 2; for (i : int[0,2]) { int inner; r = i; } { int deeper = 1; } }\n");
  auto root = std::make_shared<Symbol>();
  root->addFrame(m.doc.globals.frame);
  Symbol* f = child(*root, "f");
  // Nested blocks get no nodes of their own: the loop variable and the locals of inner blocks
  // become direct children of the function, in the order of the text.
  EXPECT_EQ(childNames(*f), (std::vector<std::string>{"return value", "r&", "loc", "i", "inner", "deeper"}));
  Symbol* loc = child(*f, "loc");
  EXPECT_TRUE(loc->initialise);
  EXPECT_EQ(loc->initialiser.str(), "2");
  Symbol* i = child(*f, "i");
  EXPECT_FALSE(i->symbol.empty());
  EXPECT_FALSE(i->initialise);  // the loop sets it
  EXPECT_TRUE(child(*f, "inner")->initialise);
  // Names in the body resolve to these nodes from the function's node.
  EXPECT_EQ(f->find(i->symbol), i);
  // g is not among the children of f, so this search has to climb to the root.
  EXPECT_EQ(f->find(m.global("g")), child(*root, "g"));
}

TEST(Symbol, ProcessesBindTheirArgumentsAndTemplatesDoNot) {
  Model m("int x;", "int n, int &w", "int y;", "T1 = T(1, x); system T1;");
  auto root = std::make_shared<Symbol>();
  root->addFrame(m.doc.globals.frame);
  // The instance and the process share the name; only the process has a node.
  std::vector<Symbol*> processes;
  for (Symbol* c = root->firstChild.get(); c != nullptr; c = c->nextSibling.get())
    if (c->name == "T1") processes.push_back(c);
  // Fatal on purpose, because the next line takes the first element.
  ASSERT_EQ(processes.size(), 1u);
  Symbol& t1 = *processes[0];
  EXPECT_EQ(childNames(t1), (std::vector<std::string>{"n", "w&", "y", "L0"}));
  Symbol* n = child(t1, "n");
  EXPECT_TRUE(n->parameter);
  EXPECT_TRUE(n->initialise);
  EXPECT_EQ(n->initialiser.str(), "1");
  EXPECT_EQ(n->index, 0);
  Symbol* w = child(t1, "w");
  EXPECT_TRUE(w->parameter);
  // A reference parameter is bound to the argument expression itself, here the variable x, just as
  // n is bound to 1.
  EXPECT_EQ(w->initialiser.str(), "x");
  Symbol* y = child(t1, "y");
  EXPECT_FALSE(y->parameter);
  // Parameters and locals share one numbering: n is 0, w is 1, y is 2 and L0 is 3.
  EXPECT_EQ(y->index, 2);
  EXPECT_EQ(child(t1, "L0")->index, 3);

  template_t& templ = m.doc.templates.front();
  auto node = root->addTemplate(templ);
  EXPECT_EQ(node->name, "");
  EXPECT_TRUE(node->type.is(PROCESS));
  EXPECT_EQ(childNames(*node), (std::vector<std::string>{"n", "w&", "y", "L0"}));
  EXPECT_TRUE(node->firstChild->parameter);
  EXPECT_TRUE(node->firstChild->initialiser.empty());  // no argument: an empty binding
}

TEST(Symbol, ProcessSetsNestOneLevelPerUnboundParameter) {
  Model m("", "int[0,1] i, int[0,2] j", "int y;", "system T;");
  auto root = std::make_shared<Symbol>();
  root->addFrame(m.doc.globals.frame);
  Symbol* t = child(*root, "T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(childNames(*t), std::vector<std::string>{"T"});
  EXPECT_EQ(childNames(*t->firstChild), std::vector<std::string>{"T"});
  // Neither i nor j is bound by the system line, so two nodes named T lie above the one that holds
  // the members.
  EXPECT_EQ(childNames(*t->firstChild->firstChild), (std::vector<std::string>{"i", "j", "y", "L0"}));
}

TEST(Symbol, TypeHelpers) {
  const type_t ranged =
      type_t::create_range(prim(INT), expression_t::create_constant(0), expression_t::create_constant(3));
  // The reference is the outermost prefix, over const, over the range. Only that prefix may go;
  // const and the bounds must survive.
  const type_t constRef = ranged.create_prefix(CONSTANT).create_prefix(REF);
  const type_t stripped = Symbol::removeReferences(constRef);
  EXPECT_FALSE(stripped.is(REF));
  EXPECT_TRUE(stripped.is(CONSTANT));
  EXPECT_EQ(stripped.str(), "(const (range (int) \"0\" \"3\"))");
  EXPECT_EQ(Symbol::removeReferences(ranged), ranged);

  struct Row {
    type_t type;
    bool storage;
  };
  // A record has storage as soon as one field has: a channel beside a double counts, a channel
  // alone does not. A reference to an int counts as well.
  const Row rows[] = {
      {ranged, true},
      {prim(CLOCK), true},
      {prim(STRING).create_prefix(CONSTANT), true},
      {prim(CHANNEL), false},
      {prim(LOCATION), false},
      {type_t::create_array(prim(BOOL), ranged), true},
      {type_t::create_record({prim(CHANNEL), prim(DOUBLE)}, {"c", "d"}), true},
      {type_t::create_record({prim(CHANNEL)}, {"c"}), false},
      {type_t::create_function(prim(INT), {}, {}), false},
      {prim(INT).create_prefix(REF), true},
  };
  for (const Row& r : rows) EXPECT_EQ(Symbol::hasStorage(r.type), r.storage) << r.type.str();
}

TEST(Symbol, AHugeScopeIsReleasedWithoutDeepRecursion) {
  auto root = std::make_shared<Symbol>();
  // Each node owns its next sibling, so plain member destruction would nest one call per node,
  // 300000 deep, and could exhaust the stack.
  for (int i = 0; i < 300000; ++i) root->addChild("x", prim(INT));
  // Watches the far end of the chain without owning it, so that expiry shows the release got all
  // the way there.
  std::weak_ptr<Symbol> last = root->lastChild;
  root.reset();
  EXPECT_TRUE(last.expired());
}
