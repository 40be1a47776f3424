#pragma once
// A module in 1C:Enterprise 7.7's own language, read into a tree the
// module runner walks: the part of the language a user's form module or
// processing module uses with an external component (variables,
// procedures and functions, If / While / For / Try, expressions with
// numbers and texts, calls of the host's built-ins and of the object's
// methods and properties). Keywords in Russian or English, any case.
// What is outside that part stops the reading with the line and the
// construct, so that a module the stand-in host cannot run never passes
// for one it ran.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace v7host {

// "module FILE line N: TEXT".
class ModuleError : public std::runtime_error {
 public:
  ModuleError(const std::string& source, int line, const std::string& text);
  int line;
};

struct ModuleExpr;
using ModuleExprPtr = std::unique_ptr<ModuleExpr>;

struct ModuleExpr {
  enum class Kind {
    Number,   // number
    Text,     // text
    Name,     // name
    Member,   // object.name (object in a)
    Call,     // name(args): a procedure of the module or a built-in
    Method,   // object.name(args) (object in a)
    Unary,    // op a: "-" or "не"
    Binary,   // a op b: + - * / % = <> < > <= >= и или
    Choice,   // ?(a, b, c)
  };
  Kind kind = Kind::Number;
  int line = 0;
  double number = 0;
  std::string text;  // Text: the value; Name/Member/Call/Method: the name as written; Unary/Binary: the operator
  ModuleExprPtr a, b, c;
  std::vector<ModuleExprPtr> args;  // an argument left out is null
};

struct ModuleStmt;
using ModuleBlock = std::vector<std::unique_ptr<ModuleStmt>>;

struct ModuleStmt {
  enum class Kind { Var, Assign, Call, If, While, For, Break, Continue, Return, Try };
  Kind kind = Kind::Call;
  int line = 0;
  std::vector<std::string> names;  // Var: the variables
  ModuleExprPtr target;            // Assign: a Name or a Member
  ModuleExprPtr value;             // Assign, Call (the call), Return (may be null), While, For (from)
  ModuleExprPtr limit;             // For: the last value
  std::string variable;            // For: the counter
  // If: conditions[i] with blocks[i]; an Else block is the last one, with
  // no condition. While, For: blocks[0]. Try: blocks[0] and the handler blocks[1].
  std::vector<ModuleExprPtr> conditions;
  std::vector<ModuleBlock> blocks;
};

struct ModuleParam {
  std::string name;
  bool byValue = false;   // Знач / Val
  ModuleExprPtr fallback;  // the default value; null: none
};

struct ModuleProcedure {
  std::string name;
  bool function = false;
  int line = 0;
  std::vector<ModuleParam> params;
  ModuleBlock body;
};

struct Module {
  std::string source;  // the file's name, for the error lines
  std::vector<std::string> variables;  // the module's own (Перем before the procedures)
  std::vector<ModuleProcedure> procedures;
  ModuleBlock body;  // the main program: the statements after the procedures
};

// Reads a module (UTF-8 text). Throws ModuleError.
Module ParseModule(const std::string& text, const std::string& source);

// The name folded for comparison: Latin and Cyrillic letters in lower case
// (UTF-8), as 1C compares names.
std::string FoldName(const std::string& name);

}  // namespace v7host
