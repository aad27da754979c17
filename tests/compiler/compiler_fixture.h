#pragma once
// Test stand-ins for the compiler proper: checked models read from
// declaration texts, a CompilerServices that evaluates constants and holds
// a variable table, and a layout of Symbol trees as the compiler makes it.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "compiler/compiler_services.h"
#include "compiler/symbol.h"
#include "model/document/declarations.h"
#include "model/document/document.h"
#include "model/document/statement.h"
#include "model/typecheck/model_loading.h"
#include "system/variable.h"

namespace compiler_test {

using namespace VRIX;

inline std::string xmlText(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        if (ch == '&')
            out += "&amp;";
        else if (ch == '<')
            out += "&lt;";
        else if (ch == '>')
            out += "&gt;";
        else
            out += ch;
    }
    return out;
}

/// A checked model: the given global declarations, a template T with the
/// given parameters and local declarations and one location L0, and the
/// given system line. Libraries are searched in the fixture library's folder.
/// Errors the model checks find fail the test unless expected.
class Model {
public:
    explicit Model(const std::string& globals, const std::string& parameters = "", const std::string& locals = "",
                   const std::string& system = "system T;", bool loadNative = true, bool expectErrors = false)
    {
        doc.load_native_libraries = loadNative;
        const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>" + xmlText(globals) +
                                "</declaration><template><name>T</name><parameter>" + xmlText(parameters) +
                                "</parameter><declaration>" + xmlText(locals) +
                                "</declaration><location id=\"l0\"><name>L0</name></location><init ref=\"l0\"/>"
                                "</template><system>" +
                                xmlText(system) + "</system></nta>";
        parse_XML_buffer(xml.c_str(), doc, true, {KAVREL_EXTLIB_DIR});
        if (!expectErrors)
            for (const auto& e : doc.errors)
                ADD_FAILURE() << "model error: " << e.message;
    }

    /// A checked expression over the model's global names.
    expression_t expr(const std::string& text)
    {
        const size_t before = doc.errors.size();
        expression_t e = parse_expression(text.c_str(), doc, true);
        for (size_t k = before; k < doc.errors.size(); ++k)
            ADD_FAILURE() << text << ": " << doc.errors[k].message;
        if (e.empty())
            throw std::runtime_error("no expression: " + text);
        return e;
    }

    symbol_t global(const std::string& name)
    {
        symbol_t s;
        if (!doc.globals.frame.resolve(name, s))
            throw std::runtime_error("no global " + name);
        return s;
    }

    function_t& function(const std::string& name)
    {
        for (function_t& f : doc.globals.functions)
            if (f.uid.get_name() == name)
                return f;
        throw std::runtime_error("no function " + name);
    }

    /// The native address of an imported function (null when not loaded).
    void* address(const std::string& name)
    {
        return static_cast<ExternalBlockStatement&>(*function(name).body).function_address;
    }

    Document doc;
};

/// The compiler services a test needs: constant evaluation of literals,
/// constant names and + - * /, substitution, recorded function accesses,
/// and tables the test fills.
class FakeCompiler : public CompilerServices {
public:
    int32_t evaluateInt(const expression_t& e) override
    {
        ++evaluations;
        return static_cast<int32_t>(value(e));
    }

    expression_t substituteSymbol(const expression_t& e, const symbol_t& symbol, int32_t v) override
    {
        expression_t constant = expression_t::create_constant(v);
        constant.set_type(type_t::create_primitive(INT));
        return e.subst(symbol, constant);
    }

    const IntervalSet& functionReads(const std::string& name) override { return lookup(reads, name); }
    const IntervalSet& functionWrites(const std::string& name) override { return lookup(writes, name); }

    Variable* getVariable(int32_t index) override
    {
        return index >= 0 && size_t(index) < variables.size() ? variables[index].get() : nullptr;
    }
    const std::string* stringConstant(int32_t index) override
    {
        return index >= 0 && size_t(index) < strings.size() ? &strings[index] : nullptr;
    }
    const std::string* channelName(int32_t number) override
    {
        return number >= 1 && size_t(number) <= channels.size() ? &channels[number - 1] : nullptr;
    }

    Program& program() override { throw Bug("not part of the fake"); }
    Symbol* compileExpression(const expression_t&) override { throw Bug("not part of the fake"); }
    void compileValue(const expression_t&) override { throw Bug("not part of the fake"); }
    void compileDouble(const expression_t&, bool) override { throw Bug("not part of the fake"); }
    expression_t defaultInitialiser(Symbol&) override { throw Bug("not part of the fake"); }
    void compileInitialiser(Symbol&, const expression_t&) override { throw Bug("not part of the fake"); }
    Symbol* currentScope() override { return nullptr; }

    /// Appends a variable to the table; its id is its index.
    template <typename V>
    std::shared_ptr<V> add(std::shared_ptr<V> v)
    {
        v->setId(static_cast<int32_t>(variables.size()));
        variables.push_back(v);
        return v;
    }

    std::vector<std::shared_ptr<Variable>> variables;
    std::vector<std::string> strings;
    std::vector<std::string> channels;
    std::map<std::string, IntervalSet> reads, writes;
    int evaluations = 0;

private:
    static const IntervalSet& lookup(const std::map<std::string, IntervalSet>& table, const std::string& name)
    {
        static const IntervalSet none;
        auto it = table.find(name);
        return it == table.end() ? none : it->second;
    }

    static int64_t value(const expression_t& e)
    {
        switch (e.get_kind()) {
        case CONSTANT: return e.get_value();
        case IDENTIFIER: {
            const auto* v = static_cast<const variable_t*>(e.get_symbol().get_data());
            if (v == nullptr || v->init.empty() || !e.get_symbol().get_type().is(CONSTANT))
                throw std::runtime_error("not a constant: " + e.str());
            return value(v->init);
        }
        case UNARY_MINUS: return -value(e.sub(0));
        case PLUS: return value(e.sub(0)) + value(e.sub(1));
        case MINUS: return value(e.sub(0)) - value(e.sub(1));
        case MULT: return value(e.sub(0)) * value(e.sub(1));
        case DIV: return value(e.sub(0)) / value(e.sub(1));
        default: throw std::runtime_error("cannot evaluate " + e.str());
        }
    }
};

/// Sizes, offsets and array bounds as the compiler lays a tree out: a
/// reference takes one slot, an array its element's size per element,
/// anything with children the sum of theirs (each child's offset the sum
/// before it), a void node none and any other node one slot.
inline int32_t layOut(Symbol& s, CompilerServices& compiler)
{
    if (s.ref) {
        if (s.firstChild)
            layOut(*s.firstChild, compiler);
        return s.size = 1;
    }
    if (s.type.is(ARRAY)) {
        const auto [low, high] = s.type.get_array_size().get_range();
        s.arrayLow = compiler.evaluateInt(low);
        s.arrayHigh = compiler.evaluateInt(high);
        s.firstChild->offset = 0;
        return s.size = layOut(*s.firstChild, compiler) * (s.arrayHigh - s.arrayLow + 1);
    }
    if (!s.firstChild)
        return s.size = s.type.is(VOID_TYPE) ? 0 : 1;
    int32_t total = 0;
    for (Symbol* c = s.firstChild.get(); c != nullptr; c = c->nextSibling.get()) {
        c->offset = total;
        total += layOut(*c, compiler);
    }
    return s.size = total;
}

} // namespace compiler_test
