// The Translator: the writer that composes a loaded model with the observer
// of a live sequence chart.
//
// It is a document builder on the model checker's own document, so every
// declaration, template, location, edge, instance and process it emits goes
// into the loaded model itself; no second document exists.  Besides the
// builder state it keeps what the composition needs: the chart instance,
// what is known of the compiled system (ModelFacts), the names chosen for
// the observer's template and variables (each made unique against the
// model by appending "_o"), the observer's cut locations, the chart's steps
// and the alternatives collected while negating a guard.
//
// One Translator serves one composition and is dropped afterwards; what it
// emitted stays in the document, also when an operation throws.
//
// Where the operations are:
//   translator.cpp       construction, expressions, location names, lookups
//   declarations.cpp     observer variables, channel copies, parameter
//                        substitution, commit guards, synchronisations,
//                        guard negation
//   template_copies.cpp  template copies, instantiation, process sets
//
// Every name an operation resolves is looked up in the innermost scope the
// builder has open (the globals when none is); a name that does not
// resolve raises std::logic_error "Unresolved symbol".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "checkers/observer/model_facts.h"
#include "model/builders/document_builder.h"

namespace observer {

/// The text followed by the number in decimal: ("id", 12) gives id12, and a
/// negative number keeps its minus sign.
std::string formatNumbered(const std::string& text, int32_t number);

/// Whether the text ends with the suffix.
bool endsWith(const std::string& text, const std::string& suffix);

/// True when an element's channel expression prints as the channel
/// expression of `sync` does.
bool containsChannel(const std::vector<VRIX::expression_t>& syncs, const VRIX::expression_t& sync);

class Translator : public VRIX::DocumentBuilder {
public:
    /// A cut of the chart and the observer location standing for it.
    struct Cut {
        std::vector<VRIX::chart_step_t> steps;
        int32_t location = -1;
    };

    std::map<int32_t, Cut> cuts;
    ModelFacts* facts;
    /// The chart instance named by the property; its template is the chart.
    VRIX::instance_t* chartInstance;
    VRIX::instance_t* observerInstance = nullptr;
    /// Process name -> number, from 1 in system-line order.
    std::map<std::string, int32_t> processNumbers;
    std::string observerTemplateName = "obsTATemplate";
    std::string sourceName = "src";
    std::string targetName = "dst";
    std::string nextCommittedName = "nxtCmt";
    std::string mayFireName = "mayFire";
    std::string channelSuffix = "_o";
    int32_t lminLocation = -1;
    int32_t lmaxLocation = -1;
    int32_t errLocation = -1;
    std::vector<VRIX::chart_step_t> chartSteps;
    std::vector<VRIX::expression_t> negatedAlternatives;

    /// Both the facts and the chart instance outlive the Translator.
    Translator(VRIX::Document& document, ModelFacts& facts, VRIX::instance_t& chartInstance);
    ~Translator() override;

    // ---- Expressions --------------------------------------------------------
    // Each returns a new expression and leaves the ones it is given alone.

    /// name = value, at the current position, typed like the identifier.
    virtual VRIX::expression_t makeAssignment(const std::string& name, int32_t value);
    /// makeAssignment appended to the update with appendUpdate.
    virtual VRIX::expression_t addAssignment(const VRIX::expression_t& update, const std::string& name, int32_t value);
    /// name == value, without position or type.
    virtual VRIX::expression_t makeEquality(const std::string& name, int32_t value);
    /// makeEquality joined to the guard with conjoin.
    virtual VRIX::expression_t addEquality(const VRIX::expression_t& guard, const std::string& name, int32_t value);

    /// name = true or false.
    VRIX::expression_t makeBoolAssignment(const std::string& name, bool value);
    VRIX::expression_t addBoolAssignment(const VRIX::expression_t& update, const std::string& name, bool value);
    /// The expression alone when the update is empty or a constant (whatever
    /// its value); otherwise "update, expression".
    VRIX::expression_t appendUpdate(const VRIX::expression_t& update, const VRIX::expression_t& expression);
    /// The expression alone when the guard is empty or the constant 1;
    /// otherwise "guard && expression".
    VRIX::expression_t conjoin(const VRIX::expression_t& guard, const VRIX::expression_t& expression);
    /// The identifier, or its negation !name.
    VRIX::expression_t makeLiteral(const std::string& name, bool positive);
    VRIX::expression_t addLiteral(const VRIX::expression_t& guard, const std::string& name, bool positive);
    /// "src = 0, dst = 0" under the current endpoint names.
    VRIX::expression_t resetEndpoints();

    // ---- Observer location names --------------------------------------------

    /// The name of the next location of the current template: "lmax" when
    /// isMax (recorded in lmaxLocation), else "lmin" when isMin (recorded
    /// in lminLocation), else "id" and its number.  number is always set.
    std::string nameNewLocation(bool isMin, bool isMax, int32_t& number);
    /// 0 is the initial location; then lmin, lmax, Err; else "id" and number.
    std::string locationName(int32_t number) const;
    /// "lpmin" for a chart with a prechart, otherwise "lmin".
    std::string initialLocationName() const;
    /// Commits the location when the step has no message and is the first
    /// of the steps.
    void commitStepLocation(const VRIX::chart_step_t& step, int32_t location,
                            const std::vector<VRIX::chart_step_t>& steps);

    // ---- Lookups ------------------------------------------------------------

    /// Whether the current template has an edge between the two named
    /// locations: any edge for an empty synchronisation, otherwise one with
    /// that synchronisation and the guard 1.
    bool hasEdge(const std::string& source, const std::string& target, const VRIX::expression_t& sync);
    static bool matchesEdge(const VRIX::edge_t& edge, const VRIX::symbol_t& source, const VRIX::symbol_t& target,
                            const VRIX::expression_t& sync);
    /// Whether two or more processes of the system line instantiate it.
    bool isSharedTemplate(const VRIX::template_t& templ) const;

    // ---- Declarations and instrumentation (declarations.cpp) ----------------

    /// Declares a global int[-32768,32767] without initialiser; a name equal
    /// to the source or target name first grows "_o" while it resolves.
    void declareIntVariable(std::string& name);
    /// Declares a global bool with that initial value; a name equal to the
    /// next-committed or may-fire name first grows "_o" while it resolves.
    void declareBoolVariable(std::string& name, bool initial);
    /// Whether a global channel or channel array ends with channelSuffix.
    bool isSuffixTaken() const;
    /// Settles channelSuffix: "_o", else "_o0", "_o1", ... until free.
    void chooseChannelSuffix();
    /// The symbol of name, declared first as a plain channel (or an array of
    /// plain channels over the index range of the channel of sync) when it
    /// does not resolve.
    VRIX::symbol_t declareChannelCopy(const VRIX::expression_t& sync, const std::string& name);
    /// Moves every synchronisation of the observer template to the channel
    /// copies named with channelSuffix.
    void renameObserverChannels();
    /// Replaces, in place, every identifier naming a parameter of the
    /// process by the constant value of its argument.
    void substituteParameters(VRIX::expression_t& expression, const VRIX::instance_t& process);
    /// substituteParameters on a deep copy.
    VRIX::expression_t instantiateExpression(const VRIX::expression_t& expression, const VRIX::instance_t& process);
    /// Whether the chart has a message on that channel.
    bool isChartChannel(const VRIX::expression_t& channel) const;
    /// Declares the next-committed flag, sets it on the observer's edges
    /// into committed locations (clears it on those out of them) and makes
    /// the model's committed sends on chart channels wait for it.
    void addCommitGuards();
    /// The model's distinct synchronisations, one per channel text, with
    /// indexed channels expanded over their index range.
    std::vector<VRIX::expression_t> collectSynchronisations();
    /// The negation of a guard.  With collect, the alternatives whose
    /// disjunction is the negation are appended to negatedAlternatives, in
    /// the order of the guard's atoms.
    VRIX::expression_t negateGuard(const VRIX::expression_t& expression, bool collect);

    // ---- Template copies and process sets (template_copies.cpp) -------------

    /// Opens a template of that name with the source's parameters, variables
    /// and functions; it stays open.
    void beginTemplateCopy(const VRIX::template_t& source, const std::string& name);
    /// A full copy of the source named name + "Template"; the builder's
    /// current template is left as it was.
    VRIX::template_t& copyTemplate(const VRIX::template_t& source, const std::string& name);
    /// Emits name = templateName(arguments) and returns the instance record.
    VRIX::instance_t* instantiate(const std::string& name, const std::string& templateName, uint32_t argumentCount,
                                  const std::map<VRIX::symbol_t, VRIX::expression_t>& mapping, size_t unbound);
    /// Parameter symbol -> int constant of its value text; a text that is
    /// not a 32-bit integer raises "Error in Translator::getMapping().".
    std::map<VRIX::symbol_t, VRIX::expression_t>
    getMapping(const std::vector<std::pair<std::string, std::string>>& bindings);
    /// Replaces every process set of the system line by one explicit
    /// process per compiled instance: P(1,2) becomes P1_2.
    void expandProcessSets();

protected:
    /// The resolved symbol; "Unresolved symbol" when there is none.
    VRIX::symbol_t resolveOrThrow(const std::string& name) const;
    VRIX::template_t& chartTemplate() const { return *chartInstance->templ; }
    /// The int constant of a value at the current position.
    VRIX::expression_t intConstant(int32_t value) const;
};

} // namespace observer
