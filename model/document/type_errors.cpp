#include "model/document/type_errors.h"

namespace VRIX {

TypeException unknown_identifier_error(const std::string& name) { return TypeException("$Unknown_identifier: " + name); }
TypeException has_no_member_error(const std::string& name) { return TypeException("$has_no_member_named " + name); }
TypeException not_a_structure_error(const std::string& name) { return TypeException(name + " $is_not_a_structure"); }
TypeException duplicate_definition_error(const std::string& name) { return TypeException("$Duplicate_definition_of " + name); }
TypeException invalid_type_error(const std::string& name) { return TypeException("$Invalid_type " + name); }
TypeException no_such_process_error(const std::string& name) { return TypeException("$No_such_process: " + name); }
TypeException not_a_template_error(const std::string& name) { return TypeException("$Not_a_template: " + name); }
TypeException not_a_process_error(const std::string& name) { return TypeException(name + " $is_not_a_process"); }
TypeException strategy_not_declared_error(const std::string& name) { return TypeException("$strategy_not_declared: " + name); }
TypeException unknown_dynamic_template_error(const std::string& name) { return TypeException("Unknown dynamic template " + name); }
TypeException shadows_a_variable_error(const std::string& name) { return TypeException(name + " $shadows_a_variable"); }

} // namespace VRIX
