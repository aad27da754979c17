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

/* At most 200 entries on each stack.  They start with one entry in the
   parser's frame and move to memory owned by the parse state as they grow,
   so an exception out of a builder call leaks nothing. */
#define YYINITDEPTH 1
#define YYMAXDEPTH 200
#define YYSTACK_ALLOC(bytes) (scanner.state().allocate_stack(bytes))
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
    T_EXPRESSION Expression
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
