/* Grammar of the textual model and query language.
 *
 * The parser builds nothing itself: every rule reports what it recognised as
 * calls on the builder of the parse (ParserBuilder), each preceded by
 * set_position with the text range named in the action and each guarded on
 * its own, so that a TypeException from one call is recorded as an error and
 * the action goes on.  The first token of every parse is a start token chosen
 * by the entry point; it selects which part of the grammar the text must be.
 */

%require "3.8"
%define api.pure full
%define api.prefix {kta}
%define parse.error custom
/* At the start of a query, "A[" and "E[" begin the query forms, not an index
   of a variable named A or E: three conflicts resolved by shifting. */
%expect 3
%locations
%define api.value.type {VRIX::token_value_t}
%define api.location.type {VRIX::token_location_t}
%param {VRIX::Scanner& scanner}

%code requires {
#include "model/readers/scanner.h"
/* Values and locations are plain records, so the stacks may be moved by memcpy. */
#define KTASTYPE_IS_TRIVIAL 1
#define KTALTYPE_IS_TRIVIAL 1
}

%code provides {
namespace VRIX {
/// Runs the parser over the scanner's input; 0 accepted, 1 abandoned, 2 stack exhausted.
int run_parser(Scanner& scanner);
}
}

%code {
#include <cstring>
#include <string>

#include "model/readers/syntax_errors.h"

namespace {

int ktalex(KTASTYPE* value, KTALTYPE* location, VRIX::Scanner& scanner)
{
    VRIX::ParseState& state = scanner.state();
    if (state.start_token != 0) {
        int token = state.start_token;
        state.start_token = 0;
        *location = state.token_location;
        return token;
    }
    return scanner.next_token(*value, *location);
}

void ktaerror(KTALTYPE* location, VRIX::Scanner& scanner, const char* message)
{
    VRIX::ParserBuilder* builder = scanner.state().builder;
    builder->set_position(location->start, location->end);
    builder->handle_error(VRIX::TypeException(VRIX::translate_parser_message(message)));
}

/* Source location of the last complete transition, for the short form that
   omits it; kept from one parse to the next. */
std::string last_edge_source;

constexpr VRIX::kind_t kind(int32_t code) { return static_cast<VRIX::kind_t>(code); }
constexpr VRIX::prefix_t prefix(int32_t bits) { return static_cast<VRIX::prefix_t>(bits); }

} // namespace

/* A rule's location runs from the start of its first symbol to the end of its
   last; an empty rule sits at the end of the symbol before it. */
#define YYLLOC_DEFAULT(Current, Rhs, N)                                  \
    do {                                                                 \
        if (N) {                                                         \
            (Current).start = YYRHSLOC(Rhs, 1).start;                    \
            (Current).end = YYRHSLOC(Rhs, N).end;                        \
        } else {                                                         \
            (Current).start = (Current).end = YYRHSLOC(Rhs, 0).end;      \
        }                                                                \
    } while (0)

/* At most 200 entries on each stack, all of them in the parser's frame
   (about 7 KB): a parse allocates nothing for its stacks, which matters when
   a model is read as tens of thousands of short label texts, and an
   exception out of a builder call leaks nothing.  The stacks never grow, so
   a parse nested deeper ends as "memory exhausted". */
#define YYMAXDEPTH 200
#define YYINITDEPTH YYMAXDEPTH
#define YYSTACK_ALLOC(bytes) (static_cast<void>(bytes), nullptr)
#define YYSTACK_ALLOC_MAXIMUM (static_cast<YYSIZE_T>(1) << 20)
#define YYLOCATION_PRINT(File, Location) ((void)0)

#define BUILDER (scanner.state().builder)
/* Positions the builder at first..last and calls one operation, recording a
   TypeException it throws as an error. */
#define BUILD(first, last, call)                                         \
    do {                                                                 \
        BUILDER->set_position((first).start, (last).end);                \
        try {                                                            \
            BUILDER->call;                                               \
        } catch (const VRIX::TypeException& error) {                    \
            BUILDER->handle_error(error);                                \
        }                                                                \
    } while (0)

/* A property ends with property().  In the query block of a whole model a
   builder that does not take properties passes them over instead of ending
   the parse. */
#define BUILD_PROPERTY(first, last)                                      \
    do {                                                                 \
        BUILDER->set_position((first).start, (last).end);                \
        try {                                                            \
            BUILDER->property();                                         \
        } catch (const VRIX::TypeException& error) {                    \
            BUILDER->handle_error(error);                                \
        } catch (const VRIX::NotSupportedException&) {                  \
            if (!scanner.state().whole_model)                            \
                throw;                                                   \
        }                                                                \
    } while (0)

}

%initial-action {
    @$.start = VRIX::UNKNOWN_LOCATION;
    @$.end = VRIX::UNKNOWN_LOCATION;
}

/* Named tokens, numbered from 258 in this order. */
%token T_ASSIGNMENT T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR T_ASSAND T_ASSXOR
%token T_ASSLSHIFT T_ASSRSHIFT
%token T_EXCLAM T_INCREMENT T_DECREMENT T_POWOP T_MULT T_DIV T_MOD T_PLUS T_MINUS T_OR T_XOR
%token T_LSHIFT T_RSHIFT T_BOOL_AND T_BOOL_OR T_KW_AND T_KW_OR T_KW_XOR T_KW_IMPLY T_KW_NOT
%token T_SUP T_INF T_BOUNDS
%token T_ABS T_FABS T_FMOD T_FMA T_FMAX T_FMIN T_FDIM T_EXP T_EXP2 T_EXPM1 T_LN T_LOG T_LOG10
%token T_LOG2 T_LOG1P T_POW T_SQRT T_CBRT T_HYPOT T_SIN T_COS T_TAN T_ASIN T_ACOS T_ATAN T_ATAN2
%token T_SINH T_COSH T_TANH T_ASINH T_ACOSH T_ATANH T_ERF T_ERFC T_TGAMMA T_LGAMMA T_CEIL T_FLOOR
%token T_TRUNC T_ROUND T_FINT T_LDEXP T_ILOGB T_LOGB T_NEXTAFTER T_NEXTTOWARD T_COPYSIGN
%token T_FPCLASSIFY T_ISFINITE T_ISINF T_ISNAN T_ISNORMAL T_SIGNBIT T_ISUNORDERED T_RANDOM
%token T_RANDOM_ARCSINE T_RANDOM_BETA T_RANDOM_GAMMA T_RANDOM_NORMAL T_RANDOM_POISSON T_RANDOM_TRI
%token T_RANDOM_WEIBULL
%token T_FORALL T_EXISTS T_FOREACH T_SUM
%token T_LT T_LEQ T_EQ T_NEQ T_GEQ T_GT
%token T_FOR T_WHILE T_DO T_BREAK T_CONTINUE T_SWITCH T_IF T_ELSE T_CASE T_DEFAULT T_RETURN T_ASSERT
%token T_PRIORITY T_TYPEDEF T_STRUCT T_CONST T_OLDCONST T_URGENT T_BROADCAST T_TRUE T_FALSE T_META
%token T_SYSTEM T_PROCESS T_STATE T_BRANCHPOINT T_COMMIT T_INIT T_TRANS T_SELECT T_GUARD T_SYNC
%token T_ASSIGN T_PROBABILITY T_BEFORE T_AFTER T_PROGRESS T_ARROW T_UNCONTROL_ARROW T_IO T_QUERY
%token T_DEADLOCK T_EF T_EG T_AF T_AG T_LEADS_TO T_RESULTSET T_EF_PLUS T_AG_PLUS T_EF_MULT
%token T_AG_MULT T_SCENARIO T_CONTROL T_CONTROL_T T_SIMULATION T_ACRONTROL T_MINEXP T_MAXEXP
%token T_MINPR T_MAXPR T_STRATEGY T_LOAD_STRAT T_SAVE_STRAT T_SUBJECT T_IMITATE T_SIMULATE T_GANTT
%token T_PMAX T_PROBA T_DIAMOND T_BOX T_HASH T_ERROR
%token T_ID T_TYPENAME T_NAT T_FLOATING T_POS_NEG_MAX T_IMPORT T_CHARARR T_LOCATION
%token T_BOOL T_INT T_CHAN T_CLOCK T_VOID T_SCALAR T_DOUBLE T_STRING
%token T_NEW T_NEW_DECLARATION T_NEW_LOCAL_DECL T_NEW_INST T_NEW_SYSTEM T_NEW_PARAMETERS
%token T_NEW_INVARIANT T_NEW_GUARD T_NEW_SYNC T_NEW_ASSIGN T_NEW_SELECT T_EXPONENTIAL_RATE
%token T_OLD T_OLD_DECLARATION T_OLD_LOCAL_DECL T_OLD_INST T_OLD_PARAMETERS T_OLD_INVARIANT
%token T_OLD_GUARD T_OLD_ASSIGN T_PROPERTY T_EXPRESSION T_EXPRESSION_LIST T_KTA_PROCESS
%token T_INSTANCE_LINE T_MESSAGE T_UPDATE T_CONDITION
%token T_MITL_AND T_MITL_OR T_MITL_NEXT T_DYNAMIC T_HYBRID T_SPAWN T_EXIT T_NUMOF
%token T_MIN T_MAX UOPERATOR
/* Character tokens, in this order. */
%token 'A' 'M' 'U' 'W' 'R' '?' ':' '&' '(' ')' '[' ']' '.' '\'' ';' ',' '{' '}' 'E' '\n'

/* From the loosest to the tightest binding. */
%right T_ASSIGNMENT T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR T_ASSAND T_ASSXOR T_ASSLSHIFT T_ASSRSHIFT
%precedence '?'
%left T_BOOL_OR T_KW_OR T_KW_XOR T_KW_IMPLY
%left T_BOOL_AND T_KW_AND
%left T_OR
%left T_XOR
%left '&'
%left T_EQ T_NEQ
%left T_LT T_LEQ T_GEQ T_GT
%left T_MIN T_MAX
%left T_LSHIFT T_RSHIFT
%left T_PLUS T_MINUS
%left T_MULT T_DIV T_MOD
%left T_POWOP
%precedence UOPERATOR
%left T_INCREMENT T_DECREMENT '(' '[' '.' '\''

%start Kavrel

%%

Kavrel:
    T_NEW KTA { BUILD(@2, @2, model_end()); }
  | T_NEW_DECLARATION Declarations
  | T_NEW_LOCAL_DECL ProcLocalDeclList
  | T_NEW_INST Declarations
  | T_NEW_SYSTEM KTA
  | T_NEW_PARAMETERS ParameterList
  | T_OLD OldKTA { BUILD(@2, @2, model_end()); }
  | T_OLD_DECLARATION OldDeclaration
  | T_OLD_LOCAL_DECL OldVarDeclList
  | T_OLD_INST Instantiations
  | T_OLD_PARAMETERS OldProcParamList
  | T_PROPERTY PropertyList
  | T_KTA_PROCESS ProcDecl
  | T_EXPRESSION Expression
  | T_EXPRESSION_LIST ExprList
  | T_NEW_INVARIANT Expression
  | T_OLD_INVARIANT OldInvariant
  | T_EXPONENTIAL_RATE ExpRate
  | T_NEW_SELECT SelectList
  | T_NEW_GUARD Expression { BUILD(@2, @2, proc_guard()); }
  | T_OLD_GUARD OldGuardList { BUILD(@2, @2, proc_guard()); }
  | T_NEW_SYNC SyncExpr
  | T_NEW_ASSIGN ExprList { BUILD(@2, @2, proc_update()); }
  | T_OLD_ASSIGN ExprList { BUILD(@2, @2, proc_update()); }
  | T_PROBABILITY Expression { BUILD(@2, @2, proc_prob()); }
  | T_INSTANCE_LINE InstanceLineExpression
  | T_MESSAGE MessExpr
  | T_UPDATE ExprList { BUILD(@2, @2, proc_LSC_update()); }
  | T_CONDITION Expression { BUILD(@2, @2, proc_condition()); }
  ;

/* ---- Declarations ---- */

Declarations:
    %empty
  | Declarations FunctionDecl
  | Declarations ExternDecl
  | Declarations VariableDecl
  | Declarations TypeDecl
  | Declarations ProcDecl
  | Declarations BeforeUpdateDecl
  | Declarations AfterUpdateDecl
  | Declarations Instantiation
  | Declarations PriorityDecl
  | Declarations DynamicDeclaration
  | error ';'
  ;

DynamicDeclaration:
    T_DYNAMIC NonTypeId OptionalParameterList { BUILD(@1, @3, decl_dynamic_template($2.string)); } ';'
  ;

BeforeUpdateDecl:
    T_BEFORE '{' ExprList '}' { BUILD(@3, @3, before_update()); }
  ;

AfterUpdateDecl:
    T_AFTER '{' ExprList '}' { BUILD(@3, @3, after_update()); }
  ;

ExternDecl:
    T_IMPORT T_CHARARR { BUILD(@2, @2, dynamic_load_lib($2.string)); } FwdDeclBlock
  ;

FwdDeclBlock:
    '{' FwdDeclList '}' ';'
  | FwdDecl ';'
  ;

FwdDeclList:
    FwdDecl ';'
  | FwdDeclList FwdDecl ';'
  ;

FwdDecl:
    Id T_ASSIGNMENT Type Id OptionalParameterList { BUILD(@1, @4, decl_external_func($4.string, $1.string)); }
  | Type Id OptionalParameterList { BUILD(@1, @2, decl_external_func($2.string, $2.string)); }
  ;

VariableDecl:
    Type DeclIdList ';' { BUILD(@1, @3, type_pop()); }
  | Type error
  ;

DeclIdList:
    DeclId
  | DeclIdList ',' DeclId
  ;

DeclId:
    Id { BUILD(@1, @1, type_duplicate()); } ArrayDecl VarInit { BUILD(@1, @4, decl_var($1.string, $4.number != 0)); }
  ;

VarInit:
    %empty { $$.number = 0; }
  | T_ASSIGNMENT Initializer { $$.number = 1; }
  ;

Initializer:
    Expression
  | '{' FieldInitList '}' { BUILD(@1, @3, decl_init_list($2.number)); }
  ;

FieldInitList:
    FieldInit { $$.number = 1; }
  | FieldInitList ',' FieldInit { $$.number = $1.number + 1; }
  ;

FieldInit:
    Id ':' Initializer { BUILD(@1, @3, decl_field_init($1.string)); }
  | Initializer { BUILD(@1, @1, decl_field_init("")); }
  ;

TypeDecl:
    T_TYPEDEF Type TypeIdList ';' { BUILD(@1, @4, type_pop()); }
  | T_TYPEDEF error
  ;

TypeIdList:
    TypeId
  | TypeIdList ',' TypeId
  ;

TypeId:
    Id { BUILD(@1, @1, type_duplicate()); } ArrayDecl { BUILD(@1, @3, decl_typedef($1.string)); }
  ;

/* ---- Functions and statements ---- */

FunctionDecl:
    Type Id OptionalParameterList '{' { BUILD(@1, @2, decl_func_begin($2.string)); }
    BlockLocalDeclList StatementList EndBlock { BUILD(@8, @8, decl_func_end()); }
  ;

EndBlock:
    '}'
  | error
  ;

OptionalParameterList:
    '(' ')'
  | '(' ParameterList ')'
  | '(' error ')'
  ;

ParameterList:
    Parameter { $$.number = 1; }
  | ParameterList ',' Parameter { $$.number = $1.number + 1; }
  ;

Parameter:
    Type '&' NonTypeId ArrayDecl { BUILD(@1, @4, decl_parameter($3.string, true)); }
  | Type NonTypeId ArrayDecl { BUILD(@1, @3, decl_parameter($2.string, false)); }
  ;

/* A syntax error in a nested block that no statement recovers from skips to
   the block's closing brace, so that the block is closed and the enclosing
   statements and function end where they should. */
Block:
    '{' { BUILD(@1, @1, block_begin()); } BlockLocalDeclList StatementList BlockClose { BUILD(@2, @4, block_end()); }
  ;

BlockClose:
    '}'
  | error '}'
  ;

BlockLocalDeclList:
    %empty
  | BlockLocalDeclList VariableDecl
  | BlockLocalDeclList TypeDecl
  ;

StatementList:
    %empty
  | StatementList Statement
  | StatementList error ';'
  ;

Statement:
    MatchedStatement
  | UnmatchedStatement
  ;

IfCondition:
    T_IF '(' { BUILD(@1, @2, if_begin()); } ExprList ')' { BUILD(@3, @3, if_condition()); }
  /* The statement that follows still becomes an if-statement: it gets a
     false condition in place of the one that failed. */
  | T_IF '(' error ')' { BUILD(@1, @4, expr_false()); }
  ;

IfConditionThenMatched:
    IfCondition MatchedStatement T_ELSE { BUILD(@1, @3, if_then()); }
  ;

MatchedStatement:
    IfConditionThenMatched MatchedStatement { BUILD(@1, @2, if_end(true)); }
  | OtherStatement
  ;

UnmatchedStatement:
    IfCondition Statement
        {
            BUILD(@2, @2, if_then());
            BUILD(@1, @2, if_end(false));
        }
  | IfConditionThenMatched UnmatchedStatement { BUILD(@1, @2, if_end(true)); }
  ;

OtherStatement:
    Block
  | ';' { BUILD(@1, @1, empty_statement()); }
  | Expression ';' { BUILD(@1, @2, expr_statement()); }
  | ForStatement
  | WhileStatement
  | T_RETURN Expression ';' { BUILD(@1, @3, return_statement(true)); }
  | T_RETURN ';' { BUILD(@1, @2, return_statement(false)); }
  | T_ASSERT Expression ';' { BUILD(@1, @2, assert_statement()); }
  ;

ForStatement:
    T_FOR '(' ExprList ';' ExprList ';' ExprList ')' { BUILD(@1, @8, for_begin()); } Statement
        { BUILD(@9, @9, for_end()); }
  | T_FOR '(' Id ':' Type ')' { BUILD(@1, @6, iteration_begin($3.string)); } Statement
        { BUILD(@7, @7, iteration_end($3.string)); }
  | T_FOR '(' error ')' Statement
  ;

WhileStatement:
    T_WHILE '(' { BUILD(@1, @2, while_begin()); } ExprList ')' Statement { BUILD(@3, @4, while_end()); }
  | T_WHILE '(' error ')' Statement
  | T_DO { BUILD(@1, @1, do_while_begin()); } Statement T_WHILE '(' ExprList ')' ';'
        { BUILD(@2, @7, do_while_end()); }
  ;

/* ---- Whole models, instantiations and the system line ---- */

KTA:
    Declarations System QueryList
  ;

Instantiations:
    %empty
  | Instantiations Instantiation
  | error ';'
  ;

Instantiation:
    NonTypeId OptionalInstanceParameterList T_ASSIGNMENT NonTypeId '('
        { BUILD(@1, @4, instantiation_begin($1.string, $2.number, $4.string)); }
    ArgList ')' ';'
        { BUILD(@1, @9, instantiation_end($1.string, $2.number, $4.string, $7.number)); }
  ;

OptionalInstanceParameterList:
    %empty { $$.number = 0; }
  | '(' ')' { $$.number = 0; }
  | '(' ParameterList ')' { $$.number = $2.number; }
  ;

System:
    SysDecl Progress GanttDecl
  ;

PriorityDecl:
    T_CHAN T_PRIORITY ChannelList ';'
  | T_CHAN T_PRIORITY error ';'
  ;

ChannelList:
    ChanElement { BUILD(@1, @1, chan_priority_begin()); }
  | ChannelList ',' ChanElement { BUILD(@1, @3, chan_priority_add(',')); }
  | ChannelList T_LT ChanElement { BUILD(@1, @3, chan_priority_add('<')); }
  ;

ChanElement:
    ChanExpression
  | T_DEFAULT { BUILD(@1, @1, chan_priority_default()); }
  ;

ChanExpression:
    NonTypeId { BUILD(@1, @1, expr_identifier($1.string)); }
  | ChanExpression '[' Expression ']' { BUILD(@1, @4, expr_array()); }
  ;

SysDecl:
    T_SYSTEM ProcessList ';' { BUILD(@1, @1, process_list_end()); }
  | T_SYSTEM error ';' { BUILD(@1, @1, process_list_end()); }
  ;

ProcessList:
    NonTypeId { BUILD(@1, @1, process($1.string)); }
  | ProcessList ',' NonTypeId { BUILD(@3, @3, process($3.string)); }
  | ProcessList ProcLessThan NonTypeId { BUILD(@3, @3, process($3.string)); }
  ;

ProcLessThan:
    T_LT { BUILD(@1, @1, proc_priority_inc()); }
  ;

Progress:
    %empty
  | T_PROGRESS '{' ProgressMeasureList '}'
  ;

ProgressMeasureList:
    %empty
  | ProgressMeasureList Expression ':' Expression ';' { BUILD(@2, @4, decl_progress(true)); }
  | ProgressMeasureList Expression ';' { BUILD(@2, @2, decl_progress(false)); }
  ;

GanttDecl:
    %empty
  | T_GANTT '{' GanttDef '}'
  ;

GanttDef:
    %empty
  | GanttDef NonTypeId { BUILD(@2, @2, gantt_decl_begin($2.string)); } GanttArgs ':' GanttExprList ';'
        { BUILD(@2, @6, gantt_decl_end()); }
  ;

GanttArgs:
    %empty
  | '(' GanttDeclSelect ')'
  ;

GanttDeclSelect:
    Id ':' Type { BUILD(@1, @3, gantt_decl_select($1.string)); }
  | GanttDeclSelect ',' Id ':' Type { BUILD(@3, @5, gantt_decl_select($3.string)); }
  ;

GanttExprList:
    GanttExpr
  | GanttExprList ',' GanttExpr
  ;

GanttExpr:
    Expression T_ARROW Expression
        {
            BUILD(@1, @3, gantt_entry_begin());
            BUILD(@1, @3, gantt_entry_end());
        }
  | T_FOR { BUILD(@1, @1, gantt_entry_begin()); } '(' GanttEntrySelect ')' Expression T_ARROW Expression
        { BUILD(@1, @7, gantt_entry_end()); }
  ;

GanttEntrySelect:
    Id ':' Type { BUILD(@1, @3, gantt_entry_select($1.string)); }
  | GanttEntrySelect ',' Id ':' Type { BUILD(@3, @5, gantt_entry_select($3.string)); }
  ;

/* ---- Textual templates ---- */

ProcDecl:
    T_PROCESS Id OptionalParameterList '{' { BUILD(@1, @4, proc_begin($2.string, true, "", "")); } ProcBody '}'
        { BUILD(@6, @7, proc_end()); }
  ;

ProcBody:
    ProcLocalDeclList States LocFlags Init Transitions
  | ProcLocalDeclList States Branchpoints LocFlags Init Transitions
  | %empty
  ;

ProcLocalDeclList:
    %empty
  | ProcLocalDeclList FunctionDecl
  | ProcLocalDeclList VariableDecl
  | ProcLocalDeclList TypeDecl
  ;

States:
    T_STATE StateDeclList ';'
  | T_STATE error ';'
  ;

StateDeclList:
    StateDecl
  | StateDeclList ',' StateDecl
  ;

StateDecl:
    NonTypeId { BUILD(@1, @1, proc_location($1.string, false, false)); }
  | NonTypeId '{' ';' ExpRate '}' { BUILD(@1, @5, proc_location($1.string, false, true)); }
  | NonTypeId '{' Expression '}' { BUILD(@1, @4, proc_location($1.string, true, false)); }
  | NonTypeId '{' Expression ';' ExpRate '}' { BUILD(@1, @6, proc_location($1.string, true, true)); }
  | NonTypeId '{' error '}' { BUILD(@1, @4, proc_location($1.string, false, false)); }
  ;

Branchpoints:
    T_BRANCHPOINT BranchpointDeclList ';'
  | T_BRANCHPOINT error ';'
  ;

BranchpointDeclList:
    BranchpointDecl
  | BranchpointDeclList ',' BranchpointDecl
  ;

BranchpointDecl:
    NonTypeId { BUILD(@1, @1, proc_branchpoint($1.string)); }
  ;

Init:
    T_INIT NonTypeId ';' { BUILD(@1, @3, proc_location_init($2.string)); }
  | error ';'
  ;

LocFlags:
    %empty
  | LocFlags Commit
  | LocFlags Urgent
  ;

Commit:
    T_COMMIT CStateList ';'
  | T_COMMIT error ';'
  ;

Urgent:
    T_URGENT UStateList ';'
  | T_URGENT error ';'
  ;

CStateList:
    NonTypeId { BUILD(@1, @1, proc_location_commit($1.string)); }
  | CStateList ',' NonTypeId { BUILD(@1, @3, proc_location_commit($3.string)); }
  ;

UStateList:
    NonTypeId { BUILD(@1, @1, proc_location_urgent($1.string)); }
  | UStateList ',' NonTypeId { BUILD(@1, @3, proc_location_urgent($3.string)); }
  ;

Transitions:
    %empty
  | T_TRANS TransitionList ';'
  | T_TRANS error ';'
  ;

TransitionList:
    Transition
  | TransitionList ',' TransitionOpt
  ;

Transition:
    NonTypeId T_ARROW NonTypeId '{' { BUILD(@1, @3, proc_edge_begin($1.string, $3.string, true, "")); }
    Select Guard Sync Assign Probability '}'
        {
            last_edge_source = $1.string;
            BUILD(@1, @9, proc_edge_end($1.string, $3.string));
        }
  | NonTypeId T_UNCONTROL_ARROW NonTypeId '{' { BUILD(@1, @3, proc_edge_begin($1.string, $3.string, false, "")); }
    Select Guard Sync Assign Probability '}'
        {
            last_edge_source = $1.string;
            BUILD(@1, @9, proc_edge_end($1.string, $3.string));
        }
  ;

TransitionOpt:
    T_ARROW NonTypeId '{' { BUILD(@1, @2, proc_edge_begin(last_edge_source.c_str(), $2.string, true, "")); }
    Select Guard Sync Assign '}'
        { BUILD(@1, @7, proc_edge_end(last_edge_source.c_str(), $2.string)); }
  | T_UNCONTROL_ARROW NonTypeId '{' { BUILD(@1, @2, proc_edge_begin(last_edge_source.c_str(), $2.string, false, "")); }
    Select Guard Sync Assign '}'
        { BUILD(@1, @7, proc_edge_end(last_edge_source.c_str(), $2.string)); }
  | Transition
  ;

Select:
    %empty
  | T_SELECT SelectList ';'
  ;

Guard:
    %empty
  | T_GUARD Expression ';' { BUILD(@2, @2, proc_guard()); }
  | T_GUARD Expression error ';' { BUILD(@2, @3, proc_guard()); }
  | T_GUARD error ';'
  ;

Sync:
    %empty
  | T_SYNC SyncExpr ';'
  | T_SYNC error ';'
  ;

Assign:
    %empty
  | T_ASSIGN ExprList ';' { BUILD(@2, @2, proc_update()); }
  | T_ASSIGN error ';'
  ;

Probability:
    %empty
  | T_PROBABILITY Expression ';' { BUILD(@2, @2, proc_prob()); }
  | T_PROBABILITY error ';'
  ;

/* ---- Queries ----
   These rules come before the expressions: a bound such as [x <= 100] ends
   at ']' or ';' as a bound of the query, not as a comparison. */

QueryList:
    %empty
  | QueryList Query
  ;

Query:
    T_QUERY '{' Property '}'
  | T_QUERY '{' error '}'
  ;

PropertyList:
    PropertyList2 Property
  ;

PropertyList2:
    %empty
  | PropertyList2 Property '\n'
  ;

Property:
    %empty
  | StrategyAssignment
  | PropertyExpr
  | SupPrefix NonEmptyExpressionList Subjection
        {
            BUILD(@1, @2, expr_nary(VRIX::LIST, $2.number));
            BUILD(@1, @2, expr_binary(VRIX::SUP_VAR));
            BUILD_PROPERTY(@1, @2);
        }
  | InfPrefix NonEmptyExpressionList Subjection
        {
            BUILD(@1, @2, expr_nary(VRIX::LIST, $2.number));
            BUILD(@1, @2, expr_binary(VRIX::INF_VAR));
            BUILD_PROPERTY(@1, @2);
        }
  | BoundsPrefix NonEmptyExpressionList Subjection
        {
            BUILD(@1, @2, expr_nary(VRIX::LIST, $2.number));
            BUILD(@1, @2, expr_binary(VRIX::BOUNDS_VAR));
            BUILD_PROPERTY(@1, @2);
        }
  ;

SupPrefix:
    T_SUP ':' { BUILD(@1, @2, expr_true()); }
  | T_SUP '{' Expression '}' ':'
  ;

InfPrefix:
    T_INF ':' { BUILD(@1, @2, expr_true()); }
  | T_INF '{' Expression '}' ':'
  ;

BoundsPrefix:
    T_BOUNDS ':' { BUILD(@1, @2, expr_true()); }
  | T_BOUNDS '{' Expression '}' ':'
  ;

StrategyAssignment:
    T_STRATEGY Id T_ASSIGNMENT AssignablePropperty { BUILD(@1, @3, strategy_declaration($2.string)); }
  ;

PropertyExpr:
    SubProperty Subjection { BUILD_PROPERTY(@1, @1); }
  | AssignablePropperty
  | T_SCENARIO ':' NonTypeId
        {
            BUILD(@1, @3, scenario($3.string));
            BUILD(@1, @3, expr_scenario($3.string));
            BUILD_PROPERTY(@1, @3);
        }
  | T_PROBA SMCBounds '(' PathType Expression ')' CmpGLE T_FLOATING Subjection
        {
            BUILD(@1, @9, expr_proba_qualitative(kind($4.number), kind($7.number), $8.floating));
            BUILD_PROPERTY(@1, @9);
        }
  | T_PROBA SMCBounds '(' PathType Expression ')' Subjection
        {
            BUILD(@6, @6, expr_true());
            BUILD(@1, @7, expr_proba_quantitative(kind($4.number)));
            BUILD_PROPERTY(@1, @7);
        }
  | T_PROBA SMCBounds '(' Expression 'U' Expression ')' Subjection
        {
            BUILD(@1, @8, expr_proba_quantitative(VRIX::DIAMOND));
            BUILD_PROPERTY(@1, @8);
        }
  | T_PROBA SMCBounds '(' PathType Expression ')' T_GEQ T_PROBA SMCBounds '(' PathType Expression ')' Subjection
        {
            BUILD(@1, @14, expr_proba_compare(kind($4.number), kind($11.number)));
            BUILD_PROPERTY(@1, @14);
        }
  | T_PROBA SMCBounds '(' PathType Expression ')' T_SUBJECT SubjectionList T_GEQ
    T_PROBA SMCBounds '(' PathType Expression ')' Subjection
        {
            BUILD(@1, @16, expr_proba_compare(kind($4.number), kind($13.number)));
            BUILD_PROPERTY(@1, @16);
        }
  | T_SIMULATE SMCBounds '{' NonEmptyExpressionList '}' Subjection
        {
            BUILD(@1, @6, expr_simulate($4.number, false, 0));
            BUILD_PROPERTY(@1, @6);
        }
  | T_SIMULATE SMCBounds '{' NonEmptyExpressionList '}' ':' Expression Subjection
        {
            BUILD(@1, @8, expr_simulate($4.number, true, 0));
            BUILD_PROPERTY(@1, @8);
        }
  | T_SIMULATE SMCBounds '{' NonEmptyExpressionList '}' ':' T_NAT ':' Expression Subjection
        {
            BUILD(@1, @10, expr_simulate($4.number, true, $7.number));
            BUILD_PROPERTY(@1, @10);
        }
  | 'E' SMCBounds '(' Id ':' Expression ')' Subjection
        {
            BUILD(@1, @8, expr_proba_expected($4.string));
            BUILD_PROPERTY(@1, @8);
        }
  | T_PROBA Expression Subjection
        {
            BUILD(@1, @3, expr_MITL_formula());
            BUILD_PROPERTY(@1, @3);
        }
  | T_SAVE_STRAT '(' Expression ',' Id ')'
        {
            BUILD(@1, @6, subjection($5.string));
            BUILD(@1, @3, expr_save_strategy($5.string));
            BUILD_PROPERTY(@1, @6);
        }
  ;

AssignablePropperty:
    T_CONTROL ':' SubProperty Subjection
        {
            BUILD(@1, @3, expr_unary(VRIX::CONTROL));
            BUILD_PROPERTY(@1, @3);
        }
  | T_CONTROL ':' T_AG T_AF Expression Subjection
        {
            BUILD(@4, @5, expr_unary(VRIX::AF));
            BUILD(@3, @5, expr_unary(VRIX::AG));
            BUILD(@1, @5, expr_unary(VRIX::CONTROL));
            BUILD_PROPERTY(@1, @5);
        }
  | T_CONTROL_T T_MULT '(' Expression ',' Expression ')' ':' SubProperty
        {
            BUILD(@1, @9, expr_ternary(VRIX::CONTROL_TOPT, false));
            BUILD_PROPERTY(@1, @9);
        }
  | T_CONTROL_T T_MULT '(' Expression ')' ':' SubProperty
        {
            BUILD(@1, @7, expr_binary(VRIX::CONTROL_TOPT_DEF1));
            BUILD_PROPERTY(@1, @7);
        }
  | T_CONTROL_T T_MULT ':' SubProperty
        {
            BUILD(@1, @4, expr_unary(VRIX::CONTROL_TOPT_DEF2));
            BUILD_PROPERTY(@1, @4);
        }
  | T_EF T_CONTROL ':' SubProperty Subjection
        {
            BUILD(@1, @4, expr_unary(VRIX::EF_CONTROL));
            BUILD_PROPERTY(@1, @4);
        }
  | T_ACRONTROL ':' T_AG Expression Partition
        {
            BUILD(@1, @4, expr_acontrol());
            BUILD_PROPERTY(@1, @4);
        }
  | BracketExprList T_CONTROL ':' SubProperty Subjection
        {
            BUILD(@1, @4, expr_binary(VRIX::PO_CONTROL));
            BUILD_PROPERTY(@1, @4);
        }
  | ExpQuantifier '(' Expression ')' '[' BoundType ']' Features ':' PathType Expression Subjection Imitation
        {
            BUILD(@1, @12, expr_optimize_exp(kind($1.number), 1, kind($10.number)));
            BUILD_PROPERTY(@1, @9);
        }
  | ExpPrQuantifier '[' BoundType ']' Features ':' PathType Expression Subjection Imitation
        {
            BUILD(@1, @9, expr_optimize_exp(kind($1.number), 0, kind($7.number)));
            BUILD_PROPERTY(@1, @6);
        }
  | T_LOAD_STRAT Features '(' Expression ')'
        {
            BUILD(@1, @5, expr_load_strategy());
            BUILD_PROPERTY(@1, @5);
        }
  ;

SubProperty:
    T_AF Expression { BUILD(@1, @2, expr_unary(VRIX::AF)); }
  | T_AG '(' Expression BoolOrKWAnd T_AF Expression ')'
        {
            BUILD(@5, @6, expr_unary(VRIX::AF));
            BUILD(@3, @6, expr_binary(VRIX::AND));
            BUILD(@1, @7, expr_unary(VRIX::AG));
        }
  | T_AG Expression { BUILD(@1, @2, expr_unary(VRIX::AG)); }
  | T_EF Expression { BUILD(@1, @2, expr_unary(VRIX::EF)); }
  | T_EG Expression { BUILD(@1, @2, expr_unary(VRIX::EG)); }
  | Expression T_LEADS_TO Expression { BUILD(@1, @3, expr_binary(VRIX::LEADS_TO)); }
  | 'A' '[' Expression 'U' Expression ']' { BUILD(@1, @6, expr_binary(VRIX::A_UNTIL)); }
  | 'A' '[' Expression 'W' Expression ']' { BUILD(@1, @6, expr_binary(VRIX::A_WEAK_UNTIL)); }
  ;

BoolOrKWAnd:
    T_KW_AND
  | T_BOOL_AND
  ;

SMCBounds:
    '[' BoundType ']' { BUILD(@1, @1, expr_nat(-1)); }
  | '[' BoundType ';' T_NAT ']' { BUILD(@1, @3, expr_nat($4.number)); }
  ;

BoundType:
    T_HASH T_LEQ { BUILD(@1, @2, expr_nat(0)); } Expression
  | T_LEQ { BUILD(@1, @1, expr_nat(1)); } Expression
  | Expression T_LEQ Expression
  ;

CmpGLE:
    T_GEQ { $$.number = VRIX::GE; }
  | T_LEQ { $$.number = VRIX::LE; }
  ;

PathType:
    T_BOX { $$.number = VRIX::BOX; }
  | T_DIAMOND { $$.number = VRIX::DIAMOND; }
  ;

Features:
    %empty
        {
            BUILD(@0, @0, expr_true());
            BUILD(@0, @0, expr_true());
        }
  | BracketExprList T_ARROW BracketExprList
  ;

BracketExprList:
    '{' ExpressionList '}' { BUILD(@1, @3, expr_nary(VRIX::LIST, $2.number)); }
  ;

ExpressionList:
    %empty { $$.number = 0; }
  | NonEmptyExpressionList
  ;

NonEmptyExpressionList:
    Expression { $$.number = 1; }
  | NonEmptyExpressionList ',' Expression { $$.number = $1.number + 1; }
  ;

Partition:
    %empty
  | BracketIntervalList
  ;

BracketIntervalList:
    '{' IntervalList '}' { BUILD(@1, @3, expr_nary(VRIX::INTERVAL_LIST, $2.number)); }
  ;

IntervalList:
    %empty { $$.number = 0; }
  | NonEmptyIntervalList
  ;

NonEmptyIntervalList:
    Interval { $$.number = 1; }
  | NonEmptyIntervalList ',' Interval { $$.number = $1.number + 1; }
  ;

Interval:
    T_ID '[' Expression ',' Expression ']'
        {
            BUILD(@1, @1, expr_identifier($1.string));
            BUILD(@1, @6, expr_discrete_interval());
        }
  | T_ID '[' Expression ',' Expression ']' ':' T_NAT
        {
            BUILD(@1, @1, expr_identifier($1.string));
            BUILD(@1, @8, expr_interval($8.number));
        }
  | T_ID '.' T_LOCATION { BUILD(@1, @3, expr_location($1.string)); }
  ;

ExpQuantifier:
    T_MINEXP { $$.number = VRIX::MIN_EXP; }
  | T_MAXEXP { $$.number = VRIX::MAX_EXP; }
  ;

ExpPrQuantifier:
    T_MINPR { $$.number = VRIX::MIN_EXP; }
  | T_MAXPR { $$.number = VRIX::MAX_EXP; }
  ;

Subjection:
    %empty
  | T_SUBJECT SubjectionList
  ;

SubjectionList:
    Id { BUILD(@1, @1, subjection($1.string)); }
  ;

Imitation:
    %empty
  | T_IMITATE Id { BUILD(@1, @2, imitation($2.string)); }
  ;

/* ---- The old syntax ---- */

OldKTA:
    OldDeclaration Instantiations System
  ;

OldDeclaration:
    %empty
  | OldDeclaration OldVarDecl
  | OldDeclaration OldProcDecl
  ;

OldVarDecl:
    VariableDecl
  | T_OLDCONST { BUILD(@1, @1, type_int(VRIX::PREFIX_CONST)); } OldConstDeclIdList ';' { BUILD(@1, @3, type_pop()); }
  | T_OLDCONST error ';'
  ;

OldConstDeclIdList:
    OldConstDeclId
  | OldConstDeclIdList ',' OldConstDeclId
  ;

OldConstDeclId:
    NonTypeId { BUILD(@1, @1, type_duplicate()); } ArrayDecl Initializer { BUILD(@1, @4, decl_var($1.string, true)); }
  ;

OldProcDecl:
    T_PROCESS Id OldProcParams '{' { BUILD(@1, @4, proc_begin($2.string, true, "", "")); } OldProcBody '}'
        { BUILD(@5, @6, proc_end()); }
  | T_PROCESS Id OldProcParams error '{' { BUILD(@1, @5, proc_begin($2.string, true, "", "")); } OldProcBody '}'
        { BUILD(@6, @7, proc_end()); }
  | T_PROCESS Id error '{' { BUILD(@1, @4, proc_begin($2.string, true, "", "")); } OldProcBody '}'
        { BUILD(@5, @6, proc_end()); }
  | T_PROCESS error '{' { BUILD(@1, @3, proc_begin("_", true, "", "")); } OldProcBody '}'
        { BUILD(@4, @5, proc_end()); }
  | T_PROCESS Id '{' { BUILD(@1, @3, proc_begin($2.string, true, "", "")); } OldProcBody '}'
        { BUILD(@4, @5, proc_end()); }
  ;

OldProcBody:
    OldVarDeclList OldStates LocFlags Init OldTransitions
  ;

OldVarDeclList:
    %empty
  | OldVarDeclList OldVarDecl
  ;

OldProcParams:
    '(' ')'
  | '(' OldProcParamList ')'
  | '(' error ')'
  ;

OldProcParamList:
    OldProcParam { BUILD(@1, @1, type_pop()); }
  | OldProcConstParam
  | OldProcParamList ';' OldProcParam { BUILD(@1, @3, type_pop()); }
  | OldProcParamList ';' OldProcConstParam
  ;

OldProcParam:
    Type { BUILD(@1, @1, type_duplicate()); } NonTypeId ArrayDecl { BUILD(@1, @4, decl_parameter($3.string, true)); }
  | OldProcParam { BUILD(@1, @1, type_duplicate()); } ',' NonTypeId ArrayDecl
        { BUILD(@1, @5, decl_parameter($4.string, true)); }
  ;

OldProcConstParam:
    T_OLDCONST { BUILD(@1, @1, type_int(VRIX::PREFIX_CONST)); } NonTypeId ArrayDecl
        { BUILD(@3, @4, decl_parameter($3.string, false)); }
  | OldProcConstParam ',' { BUILD(@1, @1, type_int(VRIX::PREFIX_CONST)); } NonTypeId ArrayDecl
        { BUILD(@4, @5, decl_parameter($4.string, false)); }
  ;

OldStates:
    T_STATE OldStateDeclList ';'
  | error ';'
  ;

OldStateDeclList:
    OldStateDecl
  | OldStateDeclList ',' OldStateDecl
  ;

OldStateDecl:
    NonTypeId { BUILD(@1, @1, proc_location($1.string, false, false)); }
  | NonTypeId '{' OldInvariant '}' { BUILD(@1, @4, proc_location($1.string, true, false)); }
  ;

OldTransitions:
    %empty
  | T_TRANS OldTransitionList ';'
  | T_TRANS error ';'
  ;

OldTransitionList:
    OldTransition
  | OldTransitionList ',' OldTransitionOpt
  ;

OldTransition:
    NonTypeId T_ARROW NonTypeId '{' { BUILD(@1, @3, proc_edge_begin($1.string, $3.string, true, "")); }
    OldGuard Sync Assign '}'
        {
            last_edge_source = $1.string;
            BUILD(@1, @8, proc_edge_end($1.string, $3.string));
        }
  ;

OldTransitionOpt:
    T_ARROW NonTypeId '{' { BUILD(@1, @2, proc_edge_begin(last_edge_source.c_str(), $2.string, true, "")); }
    OldGuard Sync Assign '}'
        { BUILD(@1, @7, proc_edge_end(last_edge_source.c_str(), $2.string)); }
  | OldTransition
  ;

OldGuard:
    %empty
  | T_GUARD OldGuardList ';' { BUILD(@2, @2, proc_guard()); }
  | T_GUARD OldGuardList error ';' { BUILD(@2, @3, proc_guard()); }
  ;

/* ---- Labels of locations, edges and LSC elements ---- */

SelectList:
    Id ':' Type { BUILD(@1, @3, proc_select($1.string)); }
  | SelectList ',' Id ':' Type { BUILD(@3, @5, proc_select($3.string)); }
  ;

SyncExpr:
    Expression { BUILD(@1, @1, proc_sync(2)); }
  | Expression T_EXCLAM { BUILD(@1, @2, proc_sync(1)); }
  | Expression error T_EXCLAM { BUILD(@1, @2, proc_sync(1)); }
  | Expression '?' { BUILD(@1, @2, proc_sync(0)); }
  | Expression error '?' { BUILD(@1, @2, proc_sync(0)); }
  ;

MessExpr:
    Expression { BUILD(@1, @1, proc_message(0)); }
  | Expression error { BUILD(@1, @1, proc_message(0)); }
  ;

ExpRate:
    Expression
  | Expression ':' Expression { BUILD(@1, @3, expr_binary(VRIX::FRACTION)); }
  ;

InstanceLineExpression:
    NonTypeId { BUILD(@1, @1, instance_name($1.string, false)); }
  | NonTypeId '(' { BUILD(@1, @1, instance_name_begin($1.string)); } ArgList ')'
        { BUILD(@1, @5, instance_name_end($1.string, $4.number)); }
  ;

OldInvariant:
    Expression
  | Expression error ','
  | OldInvariant ',' Expression { BUILD(@1, @3, expr_binary(VRIX::AND)); }
  ;

OldGuardList:
    Expression
  | OldGuardList ',' Expression { BUILD(@1, @3, expr_binary(VRIX::AND)); }
  ;

/* ---- Types and names ---- */

Type:
    T_TYPENAME { BUILD(@1, @1, type_name(VRIX::PREFIX_NONE, $1.string)); }
  | TypePrefix T_TYPENAME { BUILD(@1, @2, type_name(prefix($1.number), $2.string)); }
  | T_STRUCT '{' FieldDeclList '}' { BUILD(@1, @4, type_struct(VRIX::PREFIX_NONE, $3.number)); }
  | TypePrefix T_STRUCT '{' FieldDeclList '}' { BUILD(@1, @5, type_struct(prefix($1.number), $4.number)); }
  | T_STRUCT '{' error '}' { BUILD(@1, @4, type_struct(VRIX::PREFIX_NONE, 0)); }
  | TypePrefix T_STRUCT '{' error '}' { BUILD(@1, @5, type_struct(prefix($1.number), 0)); }
  | T_BOOL { BUILD(@1, @1, type_bool(VRIX::PREFIX_NONE)); }
  | TypePrefix T_BOOL { BUILD(@1, @2, type_bool(prefix($1.number))); }
  | T_DOUBLE { BUILD(@1, @1, type_double(VRIX::PREFIX_NONE)); }
  | TypePrefix T_DOUBLE { BUILD(@1, @2, type_double(prefix($1.number))); }
  | T_STRING { BUILD(@1, @1, type_string(VRIX::PREFIX_NONE)); }
  | TypePrefix T_STRING { BUILD(@1, @2, type_string(prefix($1.number))); }
  | T_INT { BUILD(@1, @1, type_int(VRIX::PREFIX_NONE)); }
  | TypePrefix T_INT { BUILD(@1, @2, type_int(prefix($1.number))); }
  | T_INT '[' Expression ',' Expression ']' { BUILD(@1, @6, type_bounded_int(VRIX::PREFIX_NONE)); }
  | TypePrefix T_INT '[' Expression ',' Expression ']' { BUILD(@1, @7, type_bounded_int(prefix($1.number))); }
  | T_CHAN { BUILD(@1, @1, type_channel(VRIX::PREFIX_NONE)); }
  | TypePrefix T_CHAN { BUILD(@1, @2, type_channel(prefix($1.number))); }
  | T_CLOCK { BUILD(@1, @1, type_clock(VRIX::PREFIX_NONE)); }
  | T_HYBRID T_CLOCK { BUILD(@1, @1, type_clock(VRIX::PREFIX_HYBRID)); }
  | T_VOID { BUILD(@1, @1, type_void()); }
  | T_SCALAR '[' Expression ']' { BUILD(@1, @4, type_scalar(VRIX::PREFIX_NONE)); }
  | TypePrefix T_SCALAR '[' Expression ']' { BUILD(@1, @5, type_scalar(prefix($1.number))); }
  ;

TypePrefix:
    T_CONST { $$.number = VRIX::PREFIX_CONST; }
  | T_URGENT { $$.number = VRIX::PREFIX_URGENT; }
  | T_BROADCAST { $$.number = VRIX::PREFIX_BROADCAST; }
  | T_URGENT T_BROADCAST { $$.number = VRIX::PREFIX_URGENT_BROADCAST; }
  | T_META { $$.number = VRIX::PREFIX_META; }
  ;

FieldDeclList:
    FieldDecl { $$.number = $1.number; }
  | FieldDeclList FieldDecl { $$.number = $1.number + $2.number; }
  ;

FieldDecl:
    Type FieldDeclIdList ';' { $$.number = $2.number; BUILD(@1, @3, type_pop()); }
  ;

FieldDeclIdList:
    FieldDeclId { $$.number = 1; }
  | FieldDeclIdList ',' FieldDeclId { $$.number = $1.number + 1; }
  ;

FieldDeclId:
    Id { BUILD(@1, @1, type_duplicate()); } ArrayDecl { BUILD(@1, @3, struct_field($1.string)); }
  ;

ArrayDecl:
    { scanner.state().pending_index_types = 0; } ArrayDecl2
  ;

ArrayDecl2:
    %empty
  | '[' Expression ']' ArrayDecl2
        { BUILD(@1, @3, type_array_of_size(scanner.state().pending_index_types)); }
  | '[' Type ']' { ++scanner.state().pending_index_types; } ArrayDecl2
        {
            int32_t n = scanner.state().pending_index_types;
            BUILD(@1, @3, type_array_of_type(n));
            scanner.state().pending_index_types = n - 1;
        }
  | '[' error ']' ArrayDecl2
  ;

Id:
    NonTypeId
  | T_TYPENAME
  ;

NonTypeId:
    T_ID
  | 'A' { $$.string = "A"; }
  | 'U' { $$.string = "U"; }
  | 'W' { $$.string = "W"; }
  | 'R' { $$.string = "R"; }
  | 'E' { $$.string = "E"; }
  | T_SUP { $$.string = "sup"; }
  | T_INF { $$.string = "inf"; }
  | T_BOUNDS { $$.string = "bounds"; }
  | T_SIMULATION { $$.string = "simulation"; }
  ;

/* ---- Expressions ---- */

ExprList:
    Expression
  | ExprList ',' Expression { BUILD(@1, @3, expr_comma()); }
  ;

Expression:
    T_FALSE { BUILD(@1, @1, expr_false()); }
  | T_TRUE { BUILD(@1, @1, expr_true()); }
  | T_NAT { BUILD(@1, @1, expr_nat($1.number)); }
  | T_FLOATING { BUILD(@1, @1, expr_double($1.floating)); }
  | T_CHARARR { BUILD(@1, @1, expr_string($1.string)); }
  | T_MINUS T_POS_NEG_MAX { BUILD(@1, @2, expr_nat(INT32_MIN)); }
  | T_DEADLOCK { BUILD(@1, @1, expr_deadlock()); }
  | NonTypeId { BUILD(@1, @1, expr_identifier($1.string)); }
  | Expression '(' CallBegin ArgList ')' { BUILD(@1, @5, expr_call_end($4.number)); }
  | Expression '(' CallBegin error ')' { BUILD(@1, @4, expr_call_end(0)); }
  | Expression '[' Expression ']' { BUILD(@1, @4, expr_array()); }
  | Expression '[' error ']' { BUILD(@1, @4, expr_false()); }
  | '(' Expression ')'
  | '(' error ')' { BUILD(@1, @3, expr_false()); }
  | Expression T_INCREMENT { BUILD(@1, @2, expr_post_increment()); }
  | T_INCREMENT Expression %prec UOPERATOR { BUILD(@1, @2, expr_pre_increment()); }
  | Expression T_DECREMENT { BUILD(@1, @2, expr_post_decrement()); }
  | T_DECREMENT Expression %prec UOPERATOR { BUILD(@1, @2, expr_pre_decrement()); }
  | UnaryOp Expression %prec UOPERATOR { BUILD(@1, @2, expr_unary(kind($1.number))); }
  | Expression '\'' { BUILD(@1, @2, expr_unary(VRIX::RATE)); }
  | Expression '.' T_LOCATION { BUILD(@1, @3, expr_location()); }
  | Expression '.' NonTypeId { BUILD(@1, @3, expr_dot($3.string)); }
  | Expression T_LT Expression { BUILD(@1, @3, expr_binary(VRIX::LT)); }
  | Expression T_LEQ Expression { BUILD(@1, @3, expr_binary(VRIX::LE)); }
  | Expression T_EQ Expression { BUILD(@1, @3, expr_binary(VRIX::EQ)); }
  | Expression T_NEQ Expression { BUILD(@1, @3, expr_binary(VRIX::NEQ)); }
  | Expression T_GT Expression { BUILD(@1, @3, expr_binary(VRIX::GT)); }
  | Expression T_GEQ Expression { BUILD(@1, @3, expr_binary(VRIX::GE)); }
  | Expression T_PLUS Expression { BUILD(@1, @3, expr_binary(VRIX::PLUS)); }
  | Expression T_MINUS Expression { BUILD(@1, @3, expr_binary(VRIX::MINUS)); }
  | Expression T_MULT Expression { BUILD(@1, @3, expr_binary(VRIX::MULT)); }
  | Expression T_DIV Expression { BUILD(@1, @3, expr_binary(VRIX::DIV)); }
  | Expression T_MOD Expression { BUILD(@1, @3, expr_binary(VRIX::MOD)); }
  | Expression T_POWOP Expression { BUILD(@1, @3, expr_binary(VRIX::POW)); }
  | Expression '&' Expression { BUILD(@1, @3, expr_binary(VRIX::BIT_AND)); }
  | Expression T_OR Expression { BUILD(@1, @3, expr_binary(VRIX::BIT_OR)); }
  | Expression T_XOR Expression { BUILD(@1, @3, expr_binary(VRIX::BIT_XOR)); }
  | Expression T_LSHIFT Expression { BUILD(@1, @3, expr_binary(VRIX::BIT_LSHIFT)); }
  | Expression T_RSHIFT Expression { BUILD(@1, @3, expr_binary(VRIX::BIT_RSHIFT)); }
  | Expression T_BOOL_AND Expression { BUILD(@1, @3, expr_binary(VRIX::AND)); }
  | Expression T_BOOL_OR Expression { BUILD(@1, @3, expr_binary(VRIX::OR)); }
  | Expression T_KW_AND Expression { BUILD(@1, @3, expr_binary(VRIX::AND)); }
  | Expression T_KW_OR Expression { BUILD(@1, @3, expr_binary(VRIX::OR)); }
  | Expression T_KW_XOR Expression { BUILD(@1, @3, expr_binary(VRIX::XOR)); }
  | Expression T_MIN Expression { BUILD(@1, @3, expr_binary(VRIX::MIN)); }
  | Expression T_MAX Expression { BUILD(@1, @3, expr_binary(VRIX::MAX)); }
  | Expression T_KW_IMPLY { BUILD(@1, @1, expr_unary(VRIX::NOT)); } Expression
        { BUILD(@3, @3, expr_binary(VRIX::OR)); }
  /* The conditional binds as loosely as an assignment, so that its last
     operand extends as far right as possible, assignments included. */
  | Expression '?' Expression ':' Expression %prec T_ASSIGNMENT { BUILD(@1, @5, expr_inline_if()); }
  | BuiltinFunction1 '(' Expression ')' { BUILD(@1, @4, expr_builtin_function1(kind($1.number))); }
  | BuiltinFunction2 '(' Expression ',' Expression ')'
        { BUILD(@1, @6, expr_builtin_function2(kind($1.number))); }
  | BuiltinFunction3 '(' Expression ',' Expression ',' Expression ')'
        { BUILD(@1, @8, expr_builtin_function3(kind($1.number))); }
  /* Quantifiers over a type: the body extends as far right as possible. */
  | T_SUM '(' Id ':' Type ')' { BUILD(@1, @6, expr_sum_begin($3.string)); } Expression %prec T_ASSIGNMENT
        { BUILD(@1, @8, expr_sum_end($3.string)); }
  | T_FORALL '(' Id ':' Type ')' { BUILD(@1, @6, expr_forall_begin($3.string)); } Expression %prec T_ASSIGNMENT
        { BUILD(@1, @8, expr_forall_end($3.string)); }
  | T_EXISTS '(' Id ':' Type ')' { BUILD(@1, @6, expr_exists_begin($3.string)); } Expression %prec T_ASSIGNMENT
        { BUILD(@1, @8, expr_exists_end($3.string)); }
  | DynamicExpression
  | MITLExpression
  | Assignment
  ;

CallBegin:
    %empty { BUILD(@-1, @0, expr_call_begin()); }
  ;

DynamicExpression:
    T_SPAWN NonTypeId { BUILD(@1, @2, expr_identifier($2.string)); } '(' ArgList ')'
        { BUILD(@1, @6, expr_spawn($5.number)); }
  | T_EXIT '(' ')' { BUILD(@1, @3, expr_exit()); }
  | T_NUMOF '(' NonTypeId ')'
        {
            BUILD(@3, @3, expr_identifier($3.string));
            BUILD(@1, @4, expr_numof());
        }
  | T_FORALL '(' Id ':' NonTypeId
        {
            BUILD(@1, @5, expr_identifier($5.string));
            BUILD(@1, @5, expr_forall_dynamic_begin($3.string, $5.string));
        }
    ')' '(' Expression ')' { BUILD(@1, @8, expr_forall_dynamic_end($3.string)); }
  | T_EXISTS '(' Id ':' NonTypeId
        {
            BUILD(@1, @5, expr_identifier($5.string));
            BUILD(@1, @5, expr_exists_dynamic_begin($3.string, $5.string));
        }
    ')' '(' Expression ')' { BUILD(@1, @8, expr_exists_dynamic_end($3.string)); }
  /* The dynamic sum and foreach take a single operand: every operator that
     follows, postfix ones included, applies to the whole expression. */
  | T_SUM '(' Id ':' NonTypeId
        {
            BUILD(@1, @5, expr_identifier($5.string));
            BUILD(@1, @5, expr_sum_dynamic_begin($3.string, $5.string));
        }
    ')' Expression %prec '.' { BUILD(@1, @8, expr_sum_dynamic_end($3.string)); }
  | T_FOREACH '(' Id ':' NonTypeId
        {
            BUILD(@1, @5, expr_identifier($5.string));
            BUILD(@1, @5, expr_foreach_dynamic_begin($3.string, $5.string));
        }
    ')' Expression %prec '.' { BUILD(@1, @8, expr_foreach_dynamic_end($3.string)); }
  ;

Assignment:
    Expression AssignOp Expression %prec T_ASSIGNMENT { BUILD(@1, @3, expr_assignment(kind($2.number))); }
  ;

AssignOp:
    T_ASSIGNMENT { $$.number = VRIX::ASSIGN; }
  | T_ASSPLUS { $$.number = VRIX::ASSIGN_PLUS; }
  | T_ASSMINUS { $$.number = VRIX::ASSIGN_MINUS; }
  | T_ASSDIV { $$.number = VRIX::ASSIGN_DIV; }
  | T_ASSMOD { $$.number = VRIX::ASSIGN_MOD; }
  | T_ASSMULT { $$.number = VRIX::ASSIGN_MULT; }
  | T_ASSAND { $$.number = VRIX::ASSIGN_AND; }
  | T_ASSOR { $$.number = VRIX::ASSIGN_OR; }
  | T_ASSXOR { $$.number = VRIX::ASSIGN_XOR; }
  | T_ASSLSHIFT { $$.number = VRIX::ASSIGN_LSHIFT; }
  | T_ASSRSHIFT { $$.number = VRIX::ASSIGN_RSHIFT; }
  ;

UnaryOp:
    T_MINUS { $$.number = VRIX::MINUS; }
  | T_PLUS { $$.number = VRIX::PLUS; }
  | T_EXCLAM { $$.number = VRIX::NOT; }
  | T_KW_NOT { $$.number = VRIX::NOT; }
  ;

BuiltinFunction1:
    T_ABS { $$.number = VRIX::FN_ABS; }
  | T_FABS { $$.number = VRIX::FN_FABS; }
  | T_EXP { $$.number = VRIX::FN_EXP; }
  | T_EXP2 { $$.number = VRIX::FN_EXP2; }
  | T_EXPM1 { $$.number = VRIX::FN_EXPM1; }
  | T_LN { $$.number = VRIX::FN_LN; }
  | T_LOG { $$.number = VRIX::FN_LOG; }
  | T_LOG10 { $$.number = VRIX::FN_LOG10; }
  | T_LOG2 { $$.number = VRIX::FN_LOG2; }
  | T_LOG1P { $$.number = VRIX::FN_LOG1P; }
  | T_SQRT { $$.number = VRIX::FN_SQRT; }
  | T_CBRT { $$.number = VRIX::FN_CBRT; }
  | T_SIN { $$.number = VRIX::FN_SIN; }
  | T_COS { $$.number = VRIX::FN_COS; }
  | T_TAN { $$.number = VRIX::FN_TAN; }
  | T_ASIN { $$.number = VRIX::FN_ASIN; }
  | T_ACOS { $$.number = VRIX::FN_ACOS; }
  | T_ATAN { $$.number = VRIX::FN_ATAN; }
  | T_SINH { $$.number = VRIX::FN_SINH; }
  | T_COSH { $$.number = VRIX::FN_COSH; }
  | T_TANH { $$.number = VRIX::FN_TANH; }
  | T_ASINH { $$.number = VRIX::FN_ASINH; }
  | T_ACOSH { $$.number = VRIX::FN_ACOSH; }
  | T_ATANH { $$.number = VRIX::FN_ATANH; }
  | T_ERF { $$.number = VRIX::FN_ERF; }
  | T_ERFC { $$.number = VRIX::FN_ERFC; }
  | T_TGAMMA { $$.number = VRIX::FN_TGAMMA; }
  | T_LGAMMA { $$.number = VRIX::FN_LGAMMA; }
  | T_CEIL { $$.number = VRIX::FN_CEIL; }
  | T_FLOOR { $$.number = VRIX::FN_FLOOR; }
  | T_TRUNC { $$.number = VRIX::FN_TRUNC; }
  | T_ROUND { $$.number = VRIX::FN_ROUND; }
  | T_FINT { $$.number = VRIX::FN_FINT; }
  | T_ILOGB { $$.number = VRIX::FN_ILOGB; }
  | T_LOGB { $$.number = VRIX::FN_LOGB; }
  | T_FPCLASSIFY { $$.number = VRIX::FN_FPCLASSIFY; }
  | T_ISFINITE { $$.number = VRIX::FN_ISFINITE; }
  | T_ISINF { $$.number = VRIX::FN_ISINF; }
  | T_ISNAN { $$.number = VRIX::FN_ISNAN; }
  | T_ISNORMAL { $$.number = VRIX::FN_ISNORMAL; }
  | T_SIGNBIT { $$.number = VRIX::FN_SIGNBIT; }
  | T_ISUNORDERED { $$.number = VRIX::FN_ISUNORDERED; }
  | T_RANDOM { $$.number = VRIX::FN_RANDOM; }
  | T_RANDOM_POISSON { $$.number = VRIX::FN_RANDOM_POISSON; }
  ;

BuiltinFunction2:
    T_FMOD { $$.number = VRIX::FN_FMOD; }
  | T_FMAX { $$.number = VRIX::FN_FMAX; }
  | T_FMIN { $$.number = VRIX::FN_FMIN; }
  | T_FDIM { $$.number = VRIX::FN_FDIM; }
  | T_POW { $$.number = VRIX::FN_POW; }
  | T_HYPOT { $$.number = VRIX::FN_HYPOT; }
  | T_ATAN2 { $$.number = VRIX::FN_ATAN2; }
  | T_LDEXP { $$.number = VRIX::FN_LDEXP; }
  | T_NEXTAFTER { $$.number = VRIX::FN_NEXTAFTER; }
  | T_COPYSIGN { $$.number = VRIX::FN_COPYSIGN; }
  | T_RANDOM_ARCSINE { $$.number = VRIX::FN_RANDOM_ARCSINE; }
  | T_RANDOM_BETA { $$.number = VRIX::FN_RANDOM_BETA; }
  | T_RANDOM_GAMMA { $$.number = VRIX::FN_RANDOM_GAMMA; }
  | T_RANDOM_NORMAL { $$.number = VRIX::FN_RANDOM_NORMAL; }
  | T_RANDOM_WEIBULL { $$.number = VRIX::FN_RANDOM_WEIBULL; }
  ;

BuiltinFunction3:
    T_FMA { $$.number = VRIX::FN_FMA; }
  | T_RANDOM_TRI { $$.number = VRIX::FN_RANDOM_TRI; }
  ;

ArgList:
    %empty { $$.number = 0; }
  | Expression { $$.number = 1; }
  | ArgList ',' Expression { $$.number = $1.number + 1; }
  ;

MITLExpression:
    '(' Expression 'U' '[' T_NAT ',' T_NAT ']' Expression ')'
        { BUILD(@1, @10, expr_MITL_until($5.number, $7.number)); }
  | '(' Expression 'R' '[' T_NAT ',' T_NAT ']' Expression ')'
        { BUILD(@1, @10, expr_MITL_release($5.number, $7.number)); }
  | '(' T_MITL_NEXT Expression ')' { BUILD(@1, @4, expr_MITL_next()); }
  | '(' T_DIAMOND '[' T_NAT ',' T_NAT ']' Expression ')'
        { BUILD(@1, @4, expr_MITL_diamond($4.number, $6.number)); }
  | '(' T_BOX '[' T_NAT ',' T_NAT ']' Expression ')'
        { BUILD(@1, @4, expr_MITL_box($4.number, $6.number)); }
  ;

%%

namespace VRIX {

int run_parser(Scanner& scanner)
{
    return ktaparse(scanner);
}

std::string token_name(int token)
{
    return yysymbol_name(YYTRANSLATE(token));
}

} // namespace VRIX

static int yyreport_syntax_error(const yypcontext_t* context, VRIX::Scanner& scanner)
{
    std::vector<std::string> names;
    yysymbol_kind_t lookahead = yypcontext_token(context);
    if (lookahead != YYSYMBOL_YYEMPTY) {
        names.emplace_back(yysymbol_name(lookahead));
        yysymbol_kind_t expected[4];
        int count = yypcontext_expected_tokens(context, expected, 4);
        if (count < 0)
            return count;
        for (int i = 0; i < count; ++i)
            names.emplace_back(yysymbol_name(expected[i]));
    }
    const VRIX::token_location_t& at = *yypcontext_location(context);
    VRIX::ParserBuilder* builder = scanner.state().builder;
    builder->set_position(at.start, at.end);
    builder->handle_error(VRIX::TypeException(VRIX::syntax_error_message(names)));
    return 0;
}
