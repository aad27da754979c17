// The property builders: query texts into classified property records.
//
// A property builder is a statement builder over the document of a loaded
// model, so query expressions resolve the model's names.  Each query line
// the parser recognises becomes one property_t with the kind code the
// engine dispatches on.  The records accumulate for the builder's life (a
// later query may run under the strategy of an earlier one) in a list whose
// elements keep their addresses.
//
// The builder reaches the query grammar and the type checker through
// property_services_t, filled in by whoever creates it: both live in
// libraries above this one.
//
// MurnPropertyBuilder adds control synthesis and the strategy vocabulary:
// `strategy S = ...`, `under S`, `imitate S`, loading and saving strategies.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/builders/property.h"
#include "model/builders/statement_builder.h"

namespace VRIX {

struct property_services_t {
    /// Parses query text, one query per line, into the builder.
    std::function<int(const char* text, ParserBuilder& builder, const std::string& path)> parse_buffer;
    /// The same for an open file.
    std::function<int(FILE* file, ParserBuilder& builder)> parse_file;
    /// Type-checks a formula, recording errors and warnings on the document.
    std::function<void(const expression_t& formula)> check_property;
};

class PropertyBuilder : public std::enable_shared_from_this<PropertyBuilder>, public StatementBuilder {
public:
    PropertyBuilder(Document& document, property_services_t services);
    ~PropertyBuilder() override;

    bool builds_properties() const override { return true; }
    variable_t* addVariable(type_t type, const std::string& name, expression_t init, position_t position) override;
    bool addFunction(type_t type, const std::string& name, position_t position) override;

    void handle_expect(const char* text) override;
    void property() override;
    void scenario(const char* name) override;
    void parse(const char* text) override;

    /// Sets the kind code of the last record and applies the checks of its kind.
    virtual void classify_property(expression_t& formula);

    std::deque<property_t>& get_properties() { return properties; }
    const std::deque<property_t>& get_properties() const { return properties; }
    property_t& first_property() { return properties.front(); }

    void parse_with_options(const char* text, const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& options);
    /// Removes every record, and everything that refers to them.
    virtual void clear();
    int parse_file(FILE* file);
    bool is_statistical(const expression_t* formula = nullptr) const;
    void check_formula(const expression_t& formula);

protected:
    /// Puts the builder in its state for a new parse: no operands left over
    /// from an earlier one, no pending annotations.
    virtual void begin_parse();
    /// Whether the last property() call appended a record.
    bool last_query_recorded = false;
    std::deque<property_t> properties;

private:
    property_services_t services;
};

class MurnPropertyBuilder : public PropertyBuilder {
public:
    MurnPropertyBuilder(Document& document, property_services_t services);

    void expr_optimize() override;
    void property() override;
    void strategy_declaration(const char* name) override;
    void subjection(const char* name) override;
    void imitation(const char* name) override;
    void classify_property(expression_t& formula) override;
    void clear() override;

    const std::map<std::string, property_t*>& strategies() const { return strategy_table; }

protected:
    void begin_parse() override;

private:
    void clear_pending();
    std::map<std::string, property_t*> strategy_table;
    std::vector<property_t*> pending_subjections;
    property_t* pending_imitation = nullptr;
};

} // namespace VRIX
